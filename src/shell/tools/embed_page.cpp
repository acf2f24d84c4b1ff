// Build-time tool: turns the page's build folder (or one file) into C++ source compiled into
// the program, so the page is served from memory and cannot be changed next to the program.
//
//   kyv_embed page <dist folder> <output.cpp> <function> <depfile>
//       every file, Brotli-compressed, in a table sorted by path, with the SHA-256 source
//       expressions of the script files and of each document's inline scripts;
//   kyv_embed file <input file> <output.cpp> <function> <depfile>
//       one file's bytes as they are.
//
// The depfile names every file and folder read, so adding, removing or changing a page file
// rebuilds the table.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/ascii.hpp"

namespace fs = std::filesystem;

namespace {

struct PageFile {
  std::string path;  // "/" + path relative to the folder, "/" separators
  std::string bytes;
};

[[noreturn]] void die(const std::string& message) {
  std::cerr << "kyv_embed: " << message << '\n';
  std::exit(1);  // NOLINT(concurrency-mt-unsafe): a build-time tool with one thread
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) die("cannot read " + path.string());
  return bytes;
}

std::string brotli(const std::string& input) {
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
  if (size == 0) size = input.size() + 1024;
  std::string out(size, '\0');
  if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                            reinterpret_cast<const uint8_t*>(input.data()), &size,
                            reinterpret_cast<uint8_t*>(out.data())) == BROTLI_FALSE) {
    die("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

// "'sha256-" + standard Base64 with padding + "'", as a content-security-policy source.
std::string sha256_source(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) die("SHA-256 failed");
  unsigned char text[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int written = EVP_EncodeBlock(text, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(written)) + "'";
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The texts of the inline <script> elements of a document (elements with a src are not inline).
// Our own build's output is plain HTML; this is not a general HTML parser.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> scripts;
  const std::string low = kyv::common::ascii_lower(html);
  std::size_t at = 0;
  while ((at = low.find("<script", at)) != std::string::npos) {
    const std::size_t tag_end = low.find('>', at);
    if (tag_end == std::string::npos) break;
    const std::string_view attributes(low.data() + at + 7, tag_end - at - 7);
    const std::size_t close = low.find("</script", tag_end);
    if (close == std::string::npos) break;
    bool has_src = false;
    for (std::size_t i = attributes.find("src"); i != std::string_view::npos; i = attributes.find("src", i + 1)) {
      const bool starts = i > 0 && (attributes[i - 1] == ' ' || attributes[i - 1] == '\t' ||
                                    attributes[i - 1] == '\n' || attributes[i - 1] == '\r');
      const std::size_t after = attributes.find_first_not_of(" \t\r\n", i + 3);
      if (starts && after != std::string_view::npos && attributes[after] == '=') has_src = true;
    }
    if (!has_src) scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    at = close;
  }
  return scripts;
}

// A C++ string literal holding exactly these bytes.
std::string literal(std::string_view bytes) {
  std::string out = "std::string_view{\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x7f) {
      char octal[5];
      (void)std::snprintf(octal, sizeof octal, "\\%03o", c);
      out += octal;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += "\", " + std::to_string(bytes.size()) + "}";
  return out;
}

void write_bytes(std::ostream& out, std::string_view name, std::string_view bytes) {
  out << "constexpr unsigned char " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n ";
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
  out << "\n};\n";
}

// Written beside the target and renamed, so an interrupted build never leaves half a table.
void write_file(const fs::path& path, const std::string& text) {
  const fs::path part = path.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) die("cannot write " + part.string());
  }
  std::error_code ec;
  fs::rename(part, path, ec);
  if (ec) die("cannot write " + path.string() + ": " + ec.message());
}

std::string depfile_path(const fs::path& path) {
  std::string out;
  for (char c : path.string()) {
    if (c == ' ' || c == '\\' || c == '#' || c == ':') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

void write_depfile(const fs::path& depfile, const fs::path& output, const std::vector<fs::path>& inputs) {
  std::string text = depfile_path(output) + ":";
  for (const auto& input : inputs) text += " \\\n  " + depfile_path(input);
  text += "\n";
  write_file(depfile, text);
}

std::vector<PageFile> read_page(const fs::path& folder, std::vector<fs::path>& inputs) {
  std::error_code ec;
  if (!fs::is_regular_file(folder / "index.html", ec)) {
    die(folder.string() +
        "/index.html is missing: the page is not built. Run the page build first "
        "(cd frontend && npm ci && npm run build), or scripts/build.sh, which builds the page before the program.");
  }
  std::vector<PageFile> files;
  inputs.push_back(folder);
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
  if (ec) die("cannot list " + folder.string() + ": " + ec.message());
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) die("cannot list " + folder.string() + ": " + ec.message());
    const fs::path& entry = it->path();
    if (it->is_directory(ec)) {
      inputs.push_back(entry);
      continue;
    }
    if (!it->is_regular_file(ec)) die(entry.string() + " is neither a file nor a folder");
    inputs.push_back(entry);
    files.push_back({"/" + entry.lexically_relative(folder).generic_string(), read_all(entry)});
  }
  std::sort(files.begin(), files.end(), [](const PageFile& a, const PageFile& b) { return a.path < b.path; });
  return files;
}

std::string page_source(const std::vector<PageFile>& files, const std::string& function) {
  std::ostringstream out;
  out << "// Generated by kyv_embed from the page build folder; do not edit.\n"
         "#include \"shell/page_assets.hpp\"\n\n"
         "namespace {\n\n";
  std::vector<std::string> script_hashes;
  std::vector<std::pair<std::string, std::vector<std::string>>> documents;
  for (std::size_t i = 0; i < files.size(); ++i) {
    write_bytes(out, "kFile" + std::to_string(i), brotli(files[i].bytes));
    const std::string low = kyv::common::ascii_lower(files[i].path);
    if (ends_with(low, ".js") || ends_with(low, ".mjs")) script_hashes.push_back(sha256_source(files[i].bytes));
    if (ends_with(low, ".html")) {
      std::vector<std::string> hashes;
      for (const auto& script : inline_scripts(files[i].bytes)) hashes.push_back(sha256_source(script));
      documents.emplace_back(files[i].path, std::move(hashes));
    }
  }
  out << "\nconstexpr kyv::shell::EmbeddedFile kFiles[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "    {" << literal(files[i].path) << ", kFile" << i << ", " << files[i].bytes.size() << "},\n";
  }
  out << "};\n\n";
  const auto list = [&out](const std::string& name, const std::vector<std::string>& items) {
    if (items.empty()) {
      out << "constexpr std::span<const std::string_view> " << name << "{};\n";
      return;
    }
    out << "constexpr std::string_view " << name << "[] = {\n";
    for (const auto& item : items) out << "    " << literal(item) << ",\n";
    out << "};\n";
  };
  list("kScriptHashes", script_hashes);
  for (std::size_t i = 0; i < documents.size(); ++i) list("kInline" + std::to_string(i), documents[i].second);
  out << "\nconstexpr kyv::shell::DocumentScriptHashes kDocuments[] = {\n";
  for (std::size_t i = 0; i < documents.size(); ++i) {
    out << "    {" << literal(documents[i].first) << ", kInline" << i << "},\n";
  }
  out << "};\n\n}  // namespace\n\n"
         "namespace kyv::shell {\n\n"
         "const PageAssets& "
      << function
      << "() {\n"
         "  static constexpr PageAssets assets{kFiles, kScriptHashes, kDocuments};\n"
         "  return assets;\n"
         "}\n\n"
         "}  // namespace kyv::shell\n";
  return out.str();
}

std::string file_source(const std::string& bytes, const std::string& function) {
  std::ostringstream out;
  out << "// Generated by kyv_embed; do not edit.\n"
         "#include <span>\n\n"
         "namespace {\n\n";
  write_bytes(out, "kBytes", bytes);
  out << "\n}  // namespace\n\n"
         "namespace kyv::shell {\n\n"
         "std::span<const unsigned char> "
      << function
      << "() { return kBytes; }\n\n"
         "}  // namespace kyv::shell\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: kyv_embed page|file <input> <output.cpp> <function> <depfile>\n";
    return 2;
  }
  const std::string mode = argv[1];
  const fs::path input = fs::absolute(argv[2]);
  const fs::path output = fs::absolute(argv[3]);
  const std::string function = argv[4];
  const fs::path depfile = argv[5];
  std::vector<fs::path> inputs;
  std::string source;
  if (mode == "page") {
    source = page_source(read_page(input, inputs), function);
  } else if (mode == "file") {
    inputs.push_back(input);
    source = file_source(read_all(input), function);
  } else {
    die("unknown mode " + mode);
  }
  write_file(output, source);
  write_depfile(depfile, output, inputs);
  return 0;
}
