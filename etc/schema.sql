-- The table of trace records. The service only inserts into it.
CREATE TABLE IF NOT EXISTS `trace_data` (
  `id`         BIGINT            NOT NULL AUTO_INCREMENT,
  `task_id`    INT UNSIGNED      NOT NULL,
  `imsi`       VARBINARY(15)     NOT NULL,  -- the 15 bytes as sent, not necessarily text
  `msisdn`     VARCHAR(32)       NOT NULL DEFAULT '',
  `src_addr`   VARCHAR(21)       NOT NULL,
  `dst_addr`   VARCHAR(21)       NOT NULL,
  `if_type`    TINYINT UNSIGNED  NOT NULL,
  `msg_type`   TINYINT UNSIGNED  NOT NULL,
  `msg_direct` TINYINT UNSIGNED  NOT NULL,
  `length`     SMALLINT UNSIGNED NOT NULL,
  `timestamp`  BIGINT            NOT NULL,
  `raw_msg`    VARBINARY(2004)   NOT NULL,
  `dec_msg`    MEDIUMTEXT        NOT NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The batches that the high-rate mode (store.mode batch) has committed, each in the same
-- transaction as its rows, so that a batch replayed from the spool after a commit whose outcome
-- was unknown is not stored twice. The service removes entries older than an hour.
CREATE TABLE IF NOT EXISTS `trace_batch` (
  `batch_id`  BIGINT UNSIGNED NOT NULL,
  `stored_at` TIMESTAMP       NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`batch_id`),
  KEY `stored_at` (`stored_at`)
) ENGINE=InnoDB;
