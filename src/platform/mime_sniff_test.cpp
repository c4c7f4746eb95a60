/*
 * Runs SniffMime over a table of short heads and compares the whole answer, character set
 * included. Besides one head for each kind of signature, it holds near misses such as a text
 * starting with "BM", a NUL inside text and a byte that is not UTF-8.
 */
#include "platform/mime_sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::platform {
namespace {

std::string elf(char type) {
  // The literal is split because a hex escape takes in all hex digits after it, and "E" is one.
  std::string s(
      "\x7F"
      "ELF\x02\x01\x01",
      7);
  // Zeros fill up to offset 16, where the type follows as a little-endian pair: elf(3) ends in 03
  // 00.
  s.resize(16, '\0');
  s += type;
  s += '\0';
  return s;
}

// The types the preview acts on: images inline, PDF text, programs blocked, text
// shown, the rest not previewed.
TEST(SniffMime, TypesThePreviewActsOn) {
  struct Case {
    std::string head;
    const char* want;
  } cases[] = {
      {std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16), "image/png"},
      {std::string("\xff\xd8\xff\xe0\0\x10JFIF", 10), "image/jpeg"},
      {"GIF89a\x01\0\x01\0", "image/gif"},
      {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", "application/pdf"},
      {std::string("MZ\x90\0\x03\0\0\0", 8), "application/x-dosexec"},
      {elf(2), "application/x-executable"},
      {elf(3), "application/x-sharedlib"},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\0\0", 10), "application/x-ole-storage"},
      {std::string("PK\x03\x04\x14\0", 6), "application/zip"},
      {std::string("\x1F\x8B\x08\0", 4), "application/gzip"},
      {"hello\r\n\tworld\n", "text/plain; charset=us-ascii"},
      {"Grüße, 世界\n", "text/plain; charset=utf-8"},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?><a/>", "text/xml; charset=utf-8"},
      {"  <!DOCTYPE html><html></html>", "text/html; charset=us-ascii"},
      {"<HTML><body>x</body></HTML>", "text/html; charset=us-ascii"},
      {"#!/bin/sh\necho hi\n", "text/x-shellscript; charset=us-ascii"},
      {"\x1B[31mred\x1B[0m log line\n", "text/plain; charset=us-ascii"},
      {"", "application/x-empty"},
      {std::string("text\0with a NUL", 14), "application/octet-stream"},
      {"caf\xE9 in Latin-1", "application/octet-stream"},
      {"\x01\x02\x03\x04 mostly control", "application/octet-stream"},
      {"BMW: not a bitmap", "text/plain; charset=us-ascii"},
  };
  // EXPECT lets the remaining cases run after a mismatch.
  for (const Case& c : cases) EXPECT_EQ(SniffMime(c.head), c.want) << c.head;
}

}  // namespace
}  // namespace quorvane::platform
