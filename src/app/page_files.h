#pragma once
// The page the shells serve: frontend/ as it was at build time, compiled in
// (a small placeholder page while the page's libraries are not installed).

#include "platform/shell.h"

namespace quorvane::app {

platform::EmbeddedFiles PageFiles();

}  // namespace quorvane::app
