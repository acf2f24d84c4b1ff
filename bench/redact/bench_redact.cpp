// Masking of secrets over one long line of each form that used to cost the square of its length
// (a chat line of a password of many words, "password=a word word ...", repeated user info,
// keys, XML tags and argument lists), against a realistic mixed game log in the same run, and over
// many short lines that each wait for the next one (a start tag left open, a key at the line's
// end), which the stream once searched again and again. Each text is masked whole (`redact`) and
// streamed (`StreamRedactor` with the export's block, fed the export's 64 KiB reads); the best of
// the rounds counts. Prints the time per MiB of each, its ratio to the mixed log's (target for the
// long lines: at most 2) and the stream's to the whole masking's of the same text (target: at
// most 3), and fails when streamed and whole differ.
// Flags: --line-kib N (each long line), --log-kib N (the mixed log), --lines-kib N (each text of
// short lines), --rounds N.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "flags.hpp"
#include "security/redact.hpp"

using Clock = std::chrono::steady_clock;

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr std::size_t kExportRead = 64 * 1024;

// Lines `line` up to `bytes`.
std::string lines_of(std::string_view line, std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) {
    text += line;
    text += '\n';
  }
  return text;
}

std::string repeated(std::string_view head, std::string_view unit, std::size_t bytes) {
  std::string line(head);
  while (line.size() < bytes) line += unit;
  line += '\n';
  return line;
}

// Lines of the shapes a modded client's "latest.log" and the launcher's log carry, now and then
// with a secret in one of its usual forms.
std::string mixed_log(std::size_t bytes) {
  const std::vector<std::string> plain = {
      "[12:00:01] [main/INFO] [net.neoforged.fml.loading.moddiscovery.ModDiscoverer/SCAN]: Found mod file "
      "\"create-1.21.1-6.0.4.jar\" of type MOD with provider {mods folder locator at /home/steve/.kyv/game/mods}",
      "[12:00:02] [Render thread/INFO] [minecraft/Minecraft]: Setting user: Steve",
      "[12:00:02] [Render thread/WARN] [minecraft/ModelManager]: Missing textures in model create:block/belt#:",
      "\tat net.minecraft.client.renderer.RenderType.draw(RenderType.java:1094) ~[client-1.21.1.jar%23186!/:?]",
      "[12:00:03] [Worker-Main-4/INFO] [minecraft/SoundEngine]: OpenAL initialized on device Built-in Audio",
      "[12:00:04] [Render thread/INFO] [minecraft/ChatComponent]: [CHAT] <Alex> привет, кто идёт в шахту?",
      "[12:00:04] [Render thread/INFO] [minecraft/ChatComponent]: [CHAT] Добро пожаловать на сервер!",
      "2025-04-01T09:15:30.042Z [INFO] Проверка файлов: 3935 из 3935, 890 МБ",
      "2025-04-01T09:15:31.118Z [WARN] GET https://example.com/launcher/manifest.json took 812 ms",
      R"(2025-04-01T09:15:32.500Z [INFO] {"id":"1.21.1","type":"release","time":"2024-08-08T12:24:45+00:00"})",
      "[12:00:05] [Server thread/INFO] [minecraft/MinecraftServer]: Steve joined the game",
  };
  const std::vector<std::string> secret = {
      "[12:00:06] [main/INFO]: [--username, Steve, --accessToken, eyJ0eXAi.x_y, --uuid, 0f3c, --userType, msa]",
      "[12:00:07] [Render thread/INFO] [minecraft/ChatComponent]: [CHAT] Steve issued server command: /login S3cr3t",
      "2025-04-01T09:15:33.001Z [INFO] Authorization: Bearer eyJhbGciOi.x_y",
      R"(2025-04-01T09:15:34.001Z [INFO] reply {"access_token":"EwA4.abc","refresh_token":"M.R3_BAY.x"})",
      "[12:00:08] [Render thread/INFO]: [CHAT] Ваш пароль: qwerty123",
  };
  std::mt19937 random(7);
  std::string log;
  while (log.size() < bytes) {
    const auto n = random();
    log += n % 40 == 0 ? secret[n / 40 % secret.size()] : plain[n % plain.size()];
    log += '\n';
  }
  return log;
}

std::string streamed(std::string_view text) {
  kyv::security::StreamRedactor stream;
  std::string out;
  for (std::size_t at = 0; at < text.size(); at += kExportRead) out += stream.push(text.substr(at, kExportRead));
  return out + stream.finish();
}

template <typename Mask>
double best_seconds_per_mib(std::string_view text, int rounds, Mask mask, std::string& out) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    out = mask(text);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best / (static_cast<double>(text.size()) / kMiB);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t line_kib = 256;
  std::size_t log_kib = 8 * 1024;
  std::size_t lines_kib = 6 * 1024;
  int rounds = 5;
  if (!kyv::bench::parse_flags(argc, argv, kyv::bench::Flag{"--line-kib", &line_kib},
                               kyv::bench::Flag{"--log-kib", &log_kib}, kyv::bench::Flag{"--lines-kib", &lines_kib},
                               kyv::bench::Flag{"--rounds", &rounds}) ||
      line_kib == 0 || log_kib == 0 || lines_kib == 0 || rounds < 1) {
    std::fprintf(stderr, "usage: %s [--line-kib N] [--log-kib N] [--lines-kib N] [--rounds N>=1]\n", argv[0]);
    return 2;
  }
  const std::size_t line = line_kib * 1024;
  struct Text {
    std::string name;
    std::string text;
    bool long_line = true;  // judged against the mixed log too
  };
  const std::vector<Text> texts = {
      {"mixed log", mixed_log(log_kib * 1024)},
      {"chat password of words", repeated("[CHAT] Ваш пароль: ", "a ", line)},
      {"password=a word word", repeated("password=a", " word", line)},
      {"https://a: repeated", repeated("", "https://a:", line)},
      {"password repeated", repeated("", "password ", line)},
      {"<password repeated", repeated("", "<password ", line)},
      {"[--accessToken, repeated", repeated("", "[--accessToken, ", line)},
      {"lines '<password'", lines_of("<password", lines_kib * 1024), false},
      {"lines 'a password:'", lines_of("a password:", lines_kib * 1024), false},
  };

  fmt::print("{:<28} {:>8} {:>14} {:>8} {:>14} {:>8} {:>13}\n", "text", "KiB", "whole ms/MiB", "ratio", "stream ms/MiB",
             "ratio", "stream/whole");
  double reference_whole = 0;
  double reference_stream = 0;
  bool within = true;
  bool stream_within = true;
  bool agree = true;
  for (const auto& [name, text, long_line] : texts) {
    std::string whole_out;
    std::string stream_out;
    const double whole = best_seconds_per_mib(
        text, rounds, [](std::string_view t) { return kyv::security::redact(t); }, whole_out);
    const double stream = best_seconds_per_mib(text, rounds, streamed, stream_out);
    if (reference_whole == 0) {
      reference_whole = whole;
      reference_stream = stream;
    }
    const double whole_ratio = whole / reference_whole;
    const double stream_ratio = stream / reference_stream;
    if (long_line) within = within && whole_ratio <= 2 && stream_ratio <= 2;
    stream_within = stream_within && stream <= 3 * whole;
    if (stream_out != whole_out) {
      agree = false;
      std::fprintf(stderr, "%s: streamed masking differs from whole\n", name.c_str());
    }
    fmt::print("{:<28} {:>8} {:>14.1f} {:>8.2f} {:>14.1f} {:>8.2f} {:>13.2f}\n", name, text.size() / 1024, whole * 1e3,
               whole_ratio, stream * 1e3, stream_ratio, stream / whole);
  }
  fmt::print("target: every long line's ratio to the mixed log at most 2 -> {}\n", within ? "met" : "NOT MET");
  fmt::print("target: every text streamed within 3 times its whole masking -> {}\n", stream_within ? "met" : "NOT MET");
  return agree ? 0 : 1;
}
