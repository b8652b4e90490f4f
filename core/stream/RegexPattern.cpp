#include "core/stream/RegexPattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <new>

namespace mirevo {

namespace {

std::string EngineMessage(int code) {
  PCRE2_UCHAR text[256];
  const int got = pcre2_get_error_message(code, text, sizeof text);
  if (got < 0) return "error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(got));
}

struct ContextDeleter {
  void operator()(pcre2_compile_context* c) const { pcre2_compile_context_free(c); }
};

// Compiles `pattern`; on a refusal sets `error` and `offset` and returns nullptr.
pcre2_code* Compile(std::string_view pattern, std::uint32_t options, pcre2_compile_context* context,
                    int& error, PCRE2_SIZE& offset) {
  return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                       &error, &offset, context);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The literal bytes every match of `pattern` begins with, read from its text: up to the first
// byte with a meaning of its own, less the last one where a quantifier follows; nothing where
// the pattern has an alternative at any depth, or sets options inline.
std::string LiteralPrefix(std::string_view pattern) {
  if (pattern.find('|') != std::string_view::npos || pattern.find("(?") != std::string_view::npos) {
    return {};
  }
  std::string prefix;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (std::string_view("^$.?*+()[]{}").find(c) != std::string_view::npos) break;
    if (c == '\\') {
      // An escaped punctuation byte is itself; a letter or digit after it has a meaning.
      if (i + 1 == pattern.size()) break;
      const char next = pattern[i + 1];
      const unsigned char u = static_cast<unsigned char>(next);
      const char lower = static_cast<char>(next | 0x20);
      if (u >= 0x80 || (lower >= 'a' && lower <= 'z') || IsDigit(next)) break;
      prefix += next;
      i += 2;
      continue;
    }
    prefix += c;
    ++i;
  }
  if (i < pattern.size() && std::string_view("?*{").find(pattern[i]) != std::string_view::npos &&
      !prefix.empty()) {
    prefix.pop_back();
  }
  return prefix;
}

}  // namespace

RegexPattern::RegexPattern(std::string_view pattern, std::string_view replace, std::uint32_t pair,
                           MatchOptions match)
    : pair_(pair), multiline_(match.multiline) {
  std::unique_ptr<pcre2_compile_context, ContextDeleter> context(
      pcre2_compile_context_create(nullptr));
  if (context == nullptr) throw std::bad_alloc();
  // Lines end in LF alone, whatever the engine was built with; the nesting bound keeps the
  // compiler's own recursion small.
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
  pcre2_set_parens_nest_limit(context.get(), 250);
  // Bytes, never UTF-8: any byte matches itself, and invalid sequences are no error.
  std::uint32_t options = PCRE2_NEVER_UTF | PCRE2_NEVER_UCP;
  if (match.ignoreCase) options |= PCRE2_CASELESS;
  if (match.multiline) options |= PCRE2_MULTILINE;
  int error = 0;
  PCRE2_SIZE offset = 0;
  code_ = Compile(pattern, options, context.get(), error, offset);
  if (code_ == nullptr) {
    if (error == PCRE2_ERROR_NOMEMORY) throw std::bad_alloc();
    throw RegexError(EngineMessage(error), offset + 1, false);
  }
  if (match.word) {
    // The word test around the whole match, as a literal search string's: the bytes beside it
    // are no ASCII letter, digit or '_'. \E ends a \Q the pattern left open; where a comment of
    // (?x) ran to its end, a line feed ends it.
    static constexpr std::string_view kBefore = "(?<![0-9A-Za-z_])(?:";
    static constexpr std::string_view kAfter = ")(?![0-9A-Za-z_])";
    for (const std::string_view close : {std::string_view("\\E"), std::string_view("\\E\n")}) {
      std::string wrapped;
      wrapped.append(kBefore).append(pattern).append(close).append(kAfter);
      pcre2_code* inWords = Compile(wrapped, options, context.get(), error, offset);
      if (inWords != nullptr) {
        pcre2_code_free(code_);
        code_ = inWords;
        break;
      }
    }
  }
  jit_ = pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE | PCRE2_JIT_PARTIAL_HARD) == 0;
  std::uint32_t value = 0;
  if (pcre2_pattern_info(code_, PCRE2_INFO_MAXLOOKBEHIND, &value) == 0) {
    lookbehind_ = std::max<std::size_t>(value, 1);
  }
  std::uint32_t minLength = 0;
  pcre2_pattern_info(code_, PCRE2_INFO_MINLENGTH, &minLength);
  canMatchEmpty_ = minLength == 0;
  pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &groups_);
  {
    // The engine does not say whether the byte it names matches in either case: a letter is
    // taken only where no part of the pattern can be caseless.
    const bool caseFixed = !match.ignoreCase && pattern.find("(?") == std::string_view::npos;
    const auto usable = [&](std::uint32_t unit) {
      const std::uint32_t lower = unit | 0x20;
      return unit < 256 && (caseFixed || lower < 'a' || lower > 'z');
    };
    std::uint32_t type = 0, unit = 0;
    if (caseFixed) prefix_ = LiteralPrefix(pattern);
    if (prefix_.size() < 2) prefix_.clear();
    if (!prefix_.empty()) {
      hint_ = static_cast<unsigned char>(prefix_[0]);
      hintFirst_ = true;
    } else if (pcre2_pattern_info(code_, PCRE2_INFO_FIRSTCODETYPE, &type) == 0 && type == 1 &&
               pcre2_pattern_info(code_, PCRE2_INFO_FIRSTCODEUNIT, &unit) == 0 && usable(unit)) {
      hint_ = static_cast<int>(unit);
      hintFirst_ = true;
    } else if (pcre2_pattern_info(code_, PCRE2_INFO_LASTCODETYPE, &type) == 0 && type == 1 &&
               pcre2_pattern_info(code_, PCRE2_INFO_LASTCODEUNIT, &unit) == 0 && usable(unit)) {
      hint_ = static_cast<int>(unit);
    }
  }
  try {
    ParseReplacement(replace);
  } catch (...) {
    pcre2_code_free(code_);
    throw;
  }
}

RegexPattern::~RegexPattern() { pcre2_code_free(code_); }

void RegexPattern::ParseReplacement(std::string_view replace) {
  std::string literal;
  const auto group = [&](std::uint32_t number) {
    if (!literal.empty()) parts_.push_back(Part{kLiteral, std::move(literal)});
    literal.clear();
    parts_.push_back(Part{number, {}});
  };
  const auto missing = [&](std::string_view name, std::size_t at) {
    throw RegexError("the pattern has no group " + std::string(name) + " (it has " +
                         std::to_string(groups_) + "); write $$ for a dollar sign",
                     at + 1, true);
  };
  for (std::size_t i = 0; i < replace.size(); ++i) {
    const char c = replace[i];
    if (c != '$' || i + 1 == replace.size()) {
      literal += c;
      continue;
    }
    const char next = replace[i + 1];
    if (next == '$') {
      literal += '$';
      ++i;
    } else if (IsDigit(next)) {
      std::size_t end = i + 1;
      std::uint64_t number = 0;
      while (end < replace.size() && IsDigit(replace[end])) {
        number = std::min<std::uint64_t>(
            number * 10 + static_cast<std::uint64_t>(replace[end] - '0'), 0xffffffffu);
        ++end;
      }
      if (number > groups_) missing(std::string(replace.substr(i, end - i)), i);
      group(static_cast<std::uint32_t>(number));
      i = end - 1;
    } else if (next == '{') {
      const std::size_t close = replace.find('}', i + 2);
      if (close == std::string_view::npos) {
        throw RegexError("'${' is never closed by '}'; write $$ for a dollar sign", i + 1, true);
      }
      const std::string name(replace.substr(i + 2, close - i - 2));
      bool digits = !name.empty();
      std::uint64_t number = 0;
      for (const char d : name) {
        digits = digits && IsDigit(d);
        if (digits)
          number = std::min<std::uint64_t>(number * 10 + static_cast<std::uint64_t>(d - '0'),
                                           0xffffffffu);
      }
      if (!digits) {
        const int found = name.empty() ? PCRE2_ERROR_NOSUBSTRING
                                       : pcre2_substring_number_from_name(
                                             code_, reinterpret_cast<PCRE2_SPTR>(name.c_str()));
        if (found == PCRE2_ERROR_NOUNIQUESUBSTRING) {
          throw RegexError("the pattern has more than one group named '" + name + "'", i + 1, true);
        }
        if (found < 0) missing("'" + name + "'", i);
        number = static_cast<std::uint64_t>(found);
      } else if (number > groups_) {
        missing(name, i);
      }
      group(static_cast<std::uint32_t>(number));
      i = close;
    } else if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || next == '_') {
      throw RegexError("a group name goes in braces, as ${name}; write $$ for a dollar sign", i + 1,
                       true);
    } else {
      literal += c;
    }
  }
  if (!literal.empty()) parts_.push_back(Part{kLiteral, std::move(literal)});
}

void RegexPattern::Expand(const char* subject, const std::size_t* ovector, std::string& out) const {
  for (const Part& part : parts_) {
    if (part.group == kLiteral) {
      out += part.text;
      continue;
    }
    const std::size_t from = ovector[2 * part.group], to = ovector[2 * part.group + 1];
    if (from != PCRE2_UNSET && to >= from) out.append(subject + from, to - from);
  }
}

}  // namespace mirevo
