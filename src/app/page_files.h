#pragma once
// The page the shells serve: frontend/dist as it was at build time, compiled in
// (a small placeholder page when the page had not been built).

#include "platform/shell.h"

namespace quorvane::app {

platform::EmbeddedFiles PageFiles();

}  // namespace quorvane::app
