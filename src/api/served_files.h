#pragma once
// The headers of the files served below /ftp/ and /upload/. Anyone with
// the devices' FTP account can put a file in the recordings' tree, so a
// file is never sniffed, and only media the browser plays or shows opens
// in it; anything else (a page, an SVG, a script, a file of no known type)
// is saved as an attachment instead of running on our origin.
#include <string>
#include <string_view>
#include <vector>

#include "framework/server/kit/context.h"

namespace api {

// Whether a file of this name opens in the browser: video, audio, an image
// other than SVG, or JSON (the recordings' description files), judged by
// the type the file is sent as.
bool ShownInline(std::string_view path);

// "X-Content-Type-Options: nosniff" on every answer to a path below one of
// the prefixes ("/ftp/"), refusals included. Added to the engine before
// the checks, so it reaches their answers too.
framework::server::kit::HandlerFunc NoSniffBelow(std::vector<std::string> prefixes);

// "Content-Disposition: attachment" unless the requested file is
// ShownInline. Placed just before a static directory.
framework::server::kit::HandlerFunc ServedFileDisposition();

}  // namespace api
