// Content sniffing of reply bodies.
#include "sniff.hpp"

#include <gtest/gtest.h>

namespace httpserver {
namespace {

TEST(SniffTest, DetectsCommonTypes) {
  // The bodies are std::string rather than C strings, so the row built with length 5 keeps its NUL
  // and the bytes behind it. Leading whitespace is skipped before markup but not before a
  // signature: " \t\r\n<?xml version" is XML, while "  %PDF-1.4" stays plain text. A tag must end
  // right after its name, so "<pre>" does not pass for "<p>".
  const std::pair<std::string, const char*> cases[] = {
      {"Hello, World!", "text/plain; charset=utf-8"},
      {"", "text/plain; charset=utf-8"},
      {"  <HtMl><body>", "text/html; charset=utf-8"},
      {"<!DOCTYPE html>", "text/html; charset=utf-8"},
      {"<p>", "text/html; charset=utf-8"},
      {"<pre>", "text/plain; charset=utf-8"},
      {"<?xml version", "text/xml; charset=utf-8"},
      {" \t\r\n<?xml version", "text/xml; charset=utf-8"},
      {"\n<!-- note", "text/html; charset=utf-8"},
      {"<b>", "text/html; charset=utf-8"},
      {"<b", "text/plain; charset=utf-8"},  // no byte after the tag
      {"<", "text/plain; charset=utf-8"},
      {"x<html>", "text/plain; charset=utf-8"},
      {"  %PDF-1.4", "text/plain; charset=utf-8"},  // signatures open the body exactly
      {"  \x01", "application/octet-stream"},
      {" \n ", "text/plain; charset=utf-8"},
      {"%PDF-1.4", "application/pdf"},
      {"GIF89a...", "image/gif"},
      {"\x89PNG\r\n\x1A\nxxxx", "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"\xEF\xBB\xBFtext", "text/plain; charset=utf-8"},
      {"\xFE\xFFtext", "text/plain; charset=utf-16be"},
      {"RIFF\x01\x02\x03\x04WEBPVP8 ", "image/webp"},
      {std::string("ab\0cd", 5), "application/octet-stream"},
      {std::string(600, 'a') + '\x01', "text/plain; charset=utf-8"},  // past the sniffed prefix
  };
  // EXPECT lets the remaining rows run after a mismatch, and the printed body tells which row
  // failed.
  for (const auto& [body, want] : cases) EXPECT_EQ(DetectContentType(body), want) << body;
}

}  // namespace
}  // namespace httpserver
