#pragma once
// A Python HTTP or HTTPS server on a loopback port standing in for a web
// service: it answers what the test set and records every request. The
// HTTPS form has a certificate made for the test run, which is its own CA.
// Started and ended by process id.

#include "support/own_process.hpp"
#include "common/base64.hpp"
#include "common/json.hpp"
#include "support/build_paths.hpp"
#include "support/complete_lines.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <boost/json/object.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace corvella::testing {

struct StubRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;                                          // the bytes received

  std::string header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return {};
  }
};

class HttpStub {
 public:
  enum class Kind { plain, tls };

  explicit HttpStub(Kind kind = Kind::tls) {
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "http-stub-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return;
    dir_ = tmpl;
    if (kind == Kind::tls) {
      const std::string cmd =
          "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
          "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
          (dir_ / "key.pem").string() + "' -out '" + (dir_ / "cert.pem").string() + "' >/dev/null 2>&1";
      if (std::system(cmd.c_str()) != 0) return;
    }
    respond(200, "{}");

    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string script = (corvella::testing::source_dir() / "tests/support/http_stub.py").string();
    const std::string folder = dir_.string();
    const char* mode = kind == Kind::tls ? "tls" : "plain";
    const char* argv[] = {"python3", script.c_str(), folder.c_str(), mode, nullptr};
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[32] = {};
    if (f && std::fgets(line, sizeof line, f)) port_ = std::atoi(line);
    if (f) std::fclose(f);
  }
  ~HttpStub() {
    if (pid_ > 0) {
      corvella::testing::OwnProcess::know(pid_).signal(SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  HttpStub(const HttpStub&) = delete;
  HttpStub& operator=(const HttpStub&) = delete;

  bool ready() const { return port_ > 0; }
  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string ca_file() const { return (dir_ / "cert.pem").string(); }

  void respond(int status, const std::string& body, double delay = 0) const {
    boost::json::object response{{"status", status}, {"body", body}, {"delay", delay}};
    std::ofstream(dir_ / "response.json") << json::to_string(response);
  }

  // GETs of `path` ("/pkg/a.deb") answer the bytes of `file` from now on.
  void serve_file(const std::string& path, const std::filesystem::path& file) const {
    const auto target = dir_ / "files" / std::filesystem::path(path).relative_path();
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(file, target, std::filesystem::copy_options::overwrite_existing);
  }

  // Every request received so far, oldest first; one the server is still
  // writing down is left for the next look.
  std::vector<StubRequest> requests() const {
    std::vector<StubRequest> out;
    for (const auto& line : complete_lines(dir_ / "requests.jsonl")) {
      auto v = json::parse(line);
      if (!v || !v->is_object()) continue;
      const auto& o = v->as_object();
      StubRequest r;
      r.method = o.at("method").as_string();
      r.path = o.at("path").as_string();
      for (const auto& h : o.at("headers").as_array())
        r.headers.emplace_back(h.as_array()[0].as_string(), h.as_array()[1].as_string());
      r.body = base64::decode(o.at("body64").as_string()).value_or("");
      out.push_back(std::move(r));
    }
    return out;
  }
  // The last request, or one with an empty method when none came.
  StubRequest last() const {
    auto all = requests();
    return all.empty() ? StubRequest{} : all.back();
  }
  void forget_requests() const { std::filesystem::remove(dir_ / "requests.jsonl"); }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace corvella::testing
