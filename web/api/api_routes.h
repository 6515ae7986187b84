// The JSON API: GET /api/traces, /api/traces/{id}, /api/traces/{id}/decoded and
// /api/export.pcapng. Each answer is a status, a content type and a body.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "web/api/filter_params.h"
#include "web/api/message_decoder.h"
#include "web/config/web_config.h"
#include "web/store/trace_reader.h"

namespace nimbrel::web {

struct Answer {
  unsigned status = 200;
  std::string contentType;
  std::string body;
  std::string attachmentName;  // a download's file name; empty when shown in place
};

class ApiRoutes {
 public:
  ApiRoutes(TraceReader& reader, MessageDecoder& decoder, TimestampUnit unit)
      : reader_(reader), decoder_(decoder), unit_(unit) {}

  // nullopt when path is not the API's.
  std::optional<Answer> Handle(std::string_view path, const Params& params);

 private:
  Answer search(const Params& params);
  Answer record(std::string_view id, bool decoded);
  Answer exportPcapng(const Params& params);

  TraceReader& reader_;
  MessageDecoder& decoder_;
  const TimestampUnit unit_;
};

}  // namespace nimbrel::web
