# Writes OUT: the bytes of IN as `quorvane::notify::IconPNG()`.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
string(REPEAT "\\\\x[0-9a-f][0-9a-f]" 32 chunk)
string(REGEX REPLACE "(${chunk})" "\\1\"\n    \"" escaped "${escaped}")
file(WRITE ${OUT} "// Generated from ${IN} by embed_icon.cmake; do not edit.
#include \"notify/first_launch.h\"

namespace quorvane::notify {
namespace {
constexpr char kIcon[] =
    \"${escaped}\";
}  // namespace

std::string_view IconPNG() { return {kIcon, ${size}}; }

}  // namespace quorvane::notify
")
