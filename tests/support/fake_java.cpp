/*
 * Builds a fake java runtime under a test folder. The constructor renders a /bin/sh script from
 * FakeJavaOptions. It writes the script as bin/java itself, or, for own_program, as bin/java.sh
 * next to a copy of the program at KYV_FAKE_JAVA_PROGRAM plus a release file, and then makes
 * bin/java executable. Each run appends a block to fake-java-runs.txt, and runs() parses the
 * blocks back into FakeJavaRun values, oldest first. Option texts enter the script through
 * sh_quote; script is pasted in as commands.
 */
#include "fake_java.hpp"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "temp_dir.hpp"

namespace kyv::test {
namespace {

// Single-quoted for sh: a ' inside becomes '\''.
std::string sh_quote(const std::string& s) {
  // Inside single quotes only ' is special, so each one closes the quote, adds an escaped quote
  // and reopens: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

// In the template, {{ and }} are fmt's escapes for the shell braces that send the whole record
// block to one append. sed joins an argument's lines so each ARG stays on a single line.
FakeJava::FakeJava(const std::filesystem::path& root, const FakeJavaOptions& o)
    : home_(root), executable_(root / "bin" / "java"), record_(root / "fake-java-runs.txt") {
  // Each run appends: "RUN", "CWD <dir>", one "ARG <value>" per argument, one "ENV k=v" per
  // variable, "END". Values are written with embedded line feeds as "\n".
  const std::string script = fmt::format(
      R"sh(#!/bin/sh
record={record}
{{
  echo RUN
  printf 'CWD %s\n' "$(pwd)"
  for a in "$@"; do printf 'ARG %s\n' "$(printf '%s' "$a" | sed ':a;N;$!ba;s/\n/\\n/g')"; done
  env | sed 's/^/ENV /'
  echo END
}} >> "$record"
printf '%s' {stdout_text}
for a in "$@"; do
  if [ "$a" = "-version" ]; then
    printf '%s' {properties} >&2
    printf '%s' {banner} >&2
    break
  fi
done
printf '%s' {stderr_text} >&2
{script}
if [ {sleep} -gt 0 ]; then sleep {sleep}; fi
exit {exit_code}
)sh",
      fmt::arg("record", sh_quote(record_.string())), fmt::arg("stdout_text", sh_quote(o.stdout_text)),
      fmt::arg("properties", sh_quote(o.properties)), fmt::arg("banner", sh_quote(o.version_banner)),
      fmt::arg("stderr_text", sh_quote(o.stderr_text)), fmt::arg("script", o.script),
      fmt::arg("sleep", o.sleep_seconds), fmt::arg("exit_code", o.exit_code));
  const auto script_file = o.own_program ? root / "bin" / "java.sh" : executable_;
  write_file(script_file, script);
  if (o.own_program) {
    std::filesystem::copy_file(KYV_FAKE_JAVA_PROGRAM, executable_, std::filesystem::copy_options::overwrite_existing);
    // Every version of a runtime brings its own.
    write_file(root / "release", o.properties + o.version_banner);
  }
  // Only bin/java needs the execute bit, because java.sh is started through /bin/sh.
  std::filesystem::permissions(executable_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                std::filesystem::perms::group_exec |
                                                std::filesystem::perms::others_read |
                                                std::filesystem::perms::others_exec);
}

// Lines before the first RUN are skipped, and so are END lines. ENV splits at the first = after
// the prefix, so ENV A=b=c gives A = "b=c", and a line without = is dropped. ARG values keep \n
// exactly as written.
std::vector<FakeJavaRun> FakeJava::runs() const {
  std::vector<FakeJavaRun> out;
  std::ifstream in(record_);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "RUN") {
      out.emplace_back();
    } else if (out.empty() || line == "END") {
      continue;
    } else if (line.rfind("CWD ", 0) == 0) {
      out.back().cwd = line.substr(4);
    } else if (line.rfind("ARG ", 0) == 0) {
      out.back().args.push_back(line.substr(4));
    } else if (line.rfind("ENV ", 0) == 0) {
      const auto eq = line.find('=', 4);
      if (eq != std::string::npos) out.back().env[line.substr(4, eq - 4)] = line.substr(eq + 1);
    }
  }
  return out;
}

}  // namespace kyv::test
