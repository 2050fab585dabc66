// Hands text to TinyXML safely. TinyXML 2.6 steps over a UTF-8 sequence by its lead byte's length,
// so text that ends inside a sequence sends it past the end of its buffer: every caller parses
// through here, which gives it a copy followed by enough zero bytes to stop inside them.
#pragma once

#include <cstddef>

#include <tinyxml.h>

// Parses size bytes of text (no terminator needed) into document; true when TinyXML took it
// without an error.
bool ParseXmlText(TiXmlDocument& document, const char* text, size_t size, TiXmlEncoding encoding);
