/*
 * Builds the report's records as strings and leaves writing them out to the caller. Text fields
 * pass through JsonString, which asks Utf8SequenceLength at each position whether to copy a
 * sequence or escape a byte. Line ends inside a path or message are escaped there, so a record
 * stays on one line. The functions share no state, so they can be called in any order.
 */
#include "core/report/JsonReport.h"

#include <numeric>

namespace mirevo {

namespace {

// The length of the valid UTF-8 sequence at the start of `text` (shortest form, no surrogates,
// at most U+10FFFF), or 0.
std::size_t Utf8SequenceLength(std::string_view text) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and fail the
  // range checks below.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // Read without a size check, so `text` must not be empty; the loop condition in JsonString
  // ensures that.
  const unsigned char lead = byte(0);
  std::size_t length;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;  // the allowed range of the second byte
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms. They end in the last
  // branch, as does a continuation byte in the lead position.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // The size is tested first, so a sequence cut off by the end of the text yields 0 and nothing
  // past the end is read.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// An empty vector gives [], and {2,0} gives [2,0].
void AppendCounts(std::string& out, const std::vector<std::uint64_t>& counts) {
  out += '[';
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(counts[i]);
  }
  out += ']';
}

}  // namespace

std::string JsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    const std::size_t length = Utf8SequenceLength(text.substr(at));
    // The C1 controls U+0080 to U+009F are escaped like the C0 ones: the same string to a parser,
    // and no byte that a terminal would take for a command.
    if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
      const auto code = static_cast<unsigned char>(text[at + 1]);
      out += "\\u00";
      out += kHex[code >> 4];
      out += kHex[code & 15];
      at += 2;
      continue;
    }
    if (length > 1) {
      out.append(text, at, length);
      at += length;
      continue;
    }
    ++at;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (length == 0) {
          out += "\\udc";  // a byte outside valid UTF-8: 0x80-0xff
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else if (c < 0x20 || c == 0x7f) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + '"';
}

std::string JsonFileRecord(std::string_view path, const std::vector<std::uint64_t>& replacements,
                           bool changed, std::string_view display) {
  std::string out = "{\"path\":" + JsonString(path) + ",\"replacements\":";
  AppendCounts(out, replacements);
  out += changed ? ",\"changed\":true" : ",\"changed\":false";
  // Last, so that a reader of the fields before it sees them where they always were.
  out += ",\"display\":" + JsonString(display.empty() ? path : display) + "}\n";
  return out;
}

std::string JsonWarningRecord(std::size_t line, std::string_view text, std::string_view file) {
  return "{\"warning\":{\"line\":" + std::to_string(line) + ",\"text\":" + JsonString(text) +
         (file.empty() ? std::string() : ",\"file\":" + JsonString(file)) + "}}\n";
}

std::string JsonBlockedRecord(std::string_view path, std::string_view text) {
  return "{\"blocked\":{\"path\":" + JsonString(path) + ",\"text\":" + JsonString(text) + "}}\n";
}

std::string JsonBinaryRecord(std::string_view path, std::string_view display) {
  return "{\"binary\":{\"path\":" + JsonString(path) +
         ",\"display\":" + JsonString(display.empty() ? path : display) + "}}\n";
}

// `changed` must not exceed `files`, since the unsigned subtraction for "unchanged" would wrap
// around.
std::string JsonSummaryRecord(const RunTotals& totals) {
  std::string out = "{\"summary\":{\"files\":" + std::to_string(totals.files) +
                    ",\"changed\":" + std::to_string(totals.changed) +
                    ",\"unchanged\":" + std::to_string(totals.files - totals.changed) +
                    ",\"replacements\":";
  AppendCounts(out, totals.replacements);
  // The type of the start value is the type of the sum; a plain 0 would add up in int.
  const std::uint64_t total =
      std::accumulate(totals.replacements.begin(), totals.replacements.end(), std::uint64_t{0});
  out += ",\"total\":" + std::to_string(total) + ",\"unmatched\":[";
  // The index can't decide the comma, as the first unmatched pair may come later: counts {3,0,0}
  // give total 3 and unmatched [1,2].
  bool first = true;
  for (std::size_t i = 0; i < totals.replacements.size(); ++i) {
    if (totals.replacements[i] != 0) continue;
    if (!first) out += ',';
    first = false;
    out += std::to_string(i);
  }
  out += ']';
  out += totals.dryRun ? ",\"dry_run\":true" : ",\"dry_run\":false";
  out += totals.complete ? ",\"complete\":true" : ",\"complete\":false";
  // "refused" appears only when true; both branches close the inner and the outer object.
  out += totals.refused ? ",\"refused\":true}}\n" : "}}\n";
  return out;
}

}  // namespace mirevo
