#pragma once
// The registry's route for the MQTT client library's own trace lines.

namespace framework::middleware::mqtt {

// One line of the library at its trace level (the library's numbering):
// errors become warnings, severe and fatal lines errors, the rest is dropped.
void LibraryTrace(int level, const char* message);

}  // namespace framework::middleware::mqtt
