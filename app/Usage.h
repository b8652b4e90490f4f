// The usage text, line by line, as the usage window shows it and "-?" prints it, and the longer
// help text that --help prints.
#pragma once

#include <array>
#include <string_view>

namespace mirevo {

// Holds two independent constant texts that the front ends only read: a short usage block kept as
// separate lines, and one long help block kept as a single string. The console's ShowUsage prints
// the short block one element at a time and adds the line feed itself, so an element carries none.
// The first element is also used alone, after "usage: ", when parameters are missing and there is
// no terminal to ask on, so it has to stay a complete synopsis. The array size is written out: an
// eighth line without raising the 7 does not compile, while a removed line leaves an empty view
// that prints as a blank line.
inline constexpr std::array<std::string_view, 7> kUsageLines = {
    "mirevo [path][sourcefilename] [path][stringfilename] [-r]",
    "sourcefilename: any ascii file (.txt, .html etc.)",
    "stringfilename: an ascii file containing any number of",
    "pairs of strings that are to be replaced, one pair on each",
    "line, original string first, replacement string second,",
    "separated by any number of spaces.",
    "r-switch: replace recursively in dirs below current dir.",
};

// A raw string, so line breaks, indentation and backslashes reach the reader exactly as typed: the
// \n in the printf example stays two characters. The text starts right after the opening
// parenthesis, without a blank first line, and ends with its own line feed. A closing parenthesis
// directly followed by a double quote would end the literal early, so new wording must avoid that
// pair or give the literal a delimiter. Nothing here is derived from the code that acts on it, so
// options, limits and statuses must be kept in step by hand. The signal statuses are 128 plus the
// signal number: SIGTERM, 15, gives 143.
inline constexpr std::string_view kHelpText =
    R"(Usage: mirevo [OPTION]... --pair SEARCH REPLACEMENT... [-r] TARGET...
       mirevo [OPTION]... -f PAIRFILE... [-r] TARGET...
       mirevo [OPTION]... [-r] TARGET PAIRFILE
       mirevo [OPTION]... --files-from=LIST [-0] [PAIRFILE]
       mirevo [OPTION]...             ask for the missing parameters
Replace strings in files in bulk: every file that a TARGET matches is rewritten
in place, the pairs of the pair files, then those of --pair, applied one after
another. For example:
  mirevo --pair old new 'src/*.c' -r
  mirevo -f renames.txt README.md 'docs/*.md'

TARGET     a file, or a file-name pattern, optionally after a directory:
           'docs/*.txt'. '*' matches any run of characters, '?' one character.
           Quote it, so that mirevo and not the shell expands it. Without a
           directory, the current one. A directory alone is refused: give
           'DIR/*.txt'. '{' and '[' are ordinary characters: for '*.{c,h}'
           give '*.c' --include='*.h'. With -f or --pair every argument is a
           TARGET, all in one run, each file once; without them the second
           argument is the PAIRFILE. Two arguments after --pair without -f
           are refused (name the pair file with -f), unless the second is a
           pattern that names no file.
PAIRFILE   one pair a line: the search string, spaces, the replacement string.
           A string that begins with " runs to the next ", spaces included; a
           line with one string deletes that string (write "" as the
           replacement to do so without a warning). Escapes: ^n line feed,
           ^r carriage return, ^t tab, ^f form feed, ^^ a caret. There are no
           comments: '# note' is a pair. '-' reads the pairs from standard
           input; a pipe is read as its writer delivers. A pair file itself is
           never rewritten. A lone '#' as the search string, a line without a
           replacement, strings after the replacement (ignored), an unquoted
           tab (no separator), an empty search string (the line is skipped),
           an unclosed quote (runs to the line's end): each is a warning with
           its line (a UTF-8 byte-order mark at the start is skipped, with one
           too). On a terminal a run with warnings asks before it writes.

Options (one-letter ones may be bundled: -rw, -j4, -rf FILE):
  -f, --pairs=FILE
                  a pair file; repeatable, read in the order given, before the
                  pairs of --pair; with it every argument is a TARGET
  -r, -R          also the matching files in every subdirectory below, level by
                  level; directories whose names begin with '.' are not entered
  -i, --ignore-case
                  search strings match ASCII letters of either case ("Cat" also
                  finds "cAT"); other bytes match only themselves, and the
                  replacement is written as given
  -w, --word      an occurrence counts only where the byte before it and the
                  byte after it are no ASCII letter, digit or '_' (the file's
                  start and end count as such), whatever the search string
                  itself begins or ends with; each pair looks at its own input,
                  what the pairs before it produced
  -E, --regex     every search string is a regular expression (Perl syntax,
                  over bytes: \w, \d and -i are ASCII); a replacement may name
                  groups, $1 or ${1} or ${name}, and writes $$ for a dollar
                  sign. Each line is matched on its own, without its line feed;
                  leftmost matches first, none overlapping; after an empty
                  match the scan moves on one byte. With -w the whole match
                  needs non-word bytes beside it. A pattern the engine refuses
                  or a group the pattern lacks stops the run before any file
                  (status 2); a pair-file pattern that can match empty is a
                  warning. A match that backtracks past 10,000,000 steps stops
                  its file with a message
  -U, --multiline with -E, a match may span line ends ('^' and '$' match at
                  every line); one match may span at most 1 MiB, and a file
                  that would need more is left as it is, with a message
  -?, /?          show the short usage text, then go on
  --console       use the terminal even where a display exists
  --desktop       use the desktop windows
  --dry-run       change no file: say per file what would be replaced
  --diff          like --dry-run, printing the changes as a unified diff
  --json          report one JSON line per file, then a summary, on stdout;
                  the pair file's warnings come first, the summary lists the
                  pairs that matched nothing ("unmatched", indices from 0)
  --pair SEARCH REPLACEMENT
                  one more pair, the two arguments taken exactly as given (no
                  quotes or ^ escapes); repeatable, applied in the order given
                  AFTER the pair files' pairs; with one, every argument is a
                  TARGET. An empty REPLACEMENT deletes SEARCH
  --include=PATTERN
                  one more file-name pattern for the target's directory, '*' and
                  '?' alone; repeatable; a file matching any pattern is taken once
  --exclude=PATTERN
                  leave out files and directories whose names match; a directory
                  left out is not entered; repeatable
  --files-from=LIST
                  take the files named in LIST ('-': standard input), one a line,
                  in list order, each once, instead of TARGET: the one argument
                  is then PAIRFILE (none with -f or --pair). Relative names
                  start at the current directory; no name is followed through a
                  symbolic link; names that are missing or no regular file are
                  named and passed over. At most 256 MiB of list
  -0, --null      the names of LIST end in NUL bytes (git ls-files -z, find
                  -print0); -0 is this option only with --files-from
  --strict        refuse a pair file that gives any warning (status 2), before
                  any file is touched
  --yes           no question on a terminal for a pair file with warnings
  --binary        also rewrite files that look binary (a NUL byte in their first
                  8 KiB); without it they are left out and named
  --backup=DIR    keep the original of each replaced file in DIR, for --undo
  --undo=DIR      put back the originals kept in DIR by --backup
  --color=WHEN    colour the diff: auto (on a terminal), always or never
  -j N, --jobs=N  read and prepare up to N files at once, on N threads; they are
                  still replaced and reported one after another in walk order
                  (default: one per core); the look at every file before the first
                  replacement reads on N threads as well
  --help          show this text and exit
  --version       show the version and exit
  --              end of the options: the arguments after it are names even
                  when they begin with '-'; an unknown option is refused

Each file is read once, with every pair applied in one pass; a file whose
content would not change is left alone. At the end, the pairs that matched
nothing in any file are named on standard error. On a terminal a progress line
shows the files done of the total, the pair count and the file in progress,
within a large file also its bytes read and the rate:
  [###       ] 3/12 files  41.0 MiB of 500.0 MiB, 212.3 MiB/s  2 pairs  app.log
Counts are grouped by commas (215,601,538); files are named relative to the
current directory when they lie below it, else by their absolute path. With
-j1 the new content is written to the file 'mirevo temporary file - please
remove only if mirevo is not running' in the current directory; with several
files in flight (the default) to files without a name in the current
directory's file system, which nobody else can reach. It then takes the place
of the target, by way of a hidden '.mirevo-new-' file beside it; after a kill,
the next run from the same directory takes such a file back (its journal
'.mirevo-journal' there names it). Symbolic links are never followed below the
target directory.

Exit status: 0 done, cancelled, --help or --version; 1 no file matched, a file
error stopped the run, or a dry run found a file the run would stop on; 2
unusable arguments or parameters; 3 standard output could not be written (a
full disk); 141 the reader of standard output went away (| head). SIGHUP, SIGINT, SIGQUIT and SIGTERM stop a run at once: the
file in progress keeps its old content, the files changed so far are named, and
mirevo then dies of that signal, so a shell shows 129, 130, 131 or 143 and a
loop around it stops. A signal ignored at the start (nohup) stays ignored.

Examples:
  mirevo --pair old new 'src/*.c' -r  one pair, every .c file in src and below
  mirevo -f renames.txt README.md 'docs/*.md'
  mirevo 'docs/*.txt' pairs.txt -r    every .txt file in docs and below it
  printf 'colour color\n' | mirevo --console -- '*.md' -
  mirevo --pair 'a "quoted" word' 'a word' --pair 'DEBUG ' '' '*.txt'
  mirevo --include='*.h' --exclude=build 'src/*.c' renames.txt -r
  git ls-files -z '*.c' | mirevo --files-from=- -0 renames.txt
)";

}  // namespace mirevo
