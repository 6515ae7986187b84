-- trace_data as earlier versions laid it out: no stored_at, no partitions, the primary key only.
-- The benchmarks' baseline, and what nimbrel-admin schema upgrades.
CREATE TABLE `trace_data` (
  `id`         BIGINT            NOT NULL AUTO_INCREMENT,
  `task_id`    INT UNSIGNED      NOT NULL,
  `imsi`       VARBINARY(15)     NOT NULL,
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
