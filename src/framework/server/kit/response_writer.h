#pragma once
// Puts one answer on the wire: its head through the HTTP serializer, then
// its body (the text, or the file's bytes as they are read).
#include <string_view>

#include "framework/server/kit/conn_stream.h"
#include "framework/server/kit/context.h"

namespace framework::server::kit {

struct AnswerShape {
  bool head_request = false;  // HEAD: the head alone, with the length a GET would have
  bool close = false;         // "Connection: close"
};

// Writes resp (last use: its headers and body are taken); false when the
// connection failed or a file could not fill its length.
bool WriteAnswer(ConnStream& strm, Response& resp, AnswerShape shape);

// The plain-text answer of a refusal ("413 Payload Too Large").
void SetRefusal(Response& resp, int status);

}  // namespace framework::server::kit
