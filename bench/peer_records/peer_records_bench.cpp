// Times reading and writing a peers.json of 500 links and 10,000 invite
// codes written and read back, and has Python's json and base64 do the same
// work on the same data in the same run, printing our time as a ratio of
// Python's.
//
// usage: peer_records_bench [rounds]

#include "common/strict_json.hpp"
#include "peer/invite.hpp"
#include "peer/records.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace corvella;
using Clock = std::chrono::steady_clock;

namespace {

// Both sizes fix the work of one round, so a printed time covers 500 links or 10,000 codes, not a
// single item.
constexpr int kLinks = 500;
constexpr int kCodes = 10000;

// Every link has the same shape, and only the id, role, name and creation time vary with the
// index. The id is zero-padded to 12 hex digits, so i = 10 gives abc00000000a, and odd indexes are
// hosts.
std::vector<peer::LinkCfg> many_links() {
  std::vector<peer::LinkCfg> out;
  for (int i = 0; i < kLinks; ++i) {
    peer::LinkCfg c;
    c.linkId = fmt::format("{:012x}", 0xabc000000000ull + static_cast<unsigned>(i));
    c.role = i % 2 ? "host" : "guest";
    c.state = "linked";
    // The non-ASCII name here, the quotes in myName and the backslash in helperCwd make the JSON
    // writer and parser handle UTF-8 and escapes, not just plain ASCII.
    c.name = fmt::format("데스크톱 {}", i);
    c.myName = "Laptop \"main\"";
    c.serverName = "Mail server";
    c.addr = "mail.example.org";
    c.port = 22;
    c.user = "deploy";
    c.hostFps = {"SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU",
                 "SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s"};
    c.leadName = "lead tab";
    c.guestPub = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl";
    c.lanAddr = "192.168.1.20";
    c.lanPort = 40123;
    c.lanFp = "SHA256:lan";
    c.created = 1700000000 + static_cast<unsigned>(i);
    c.helperCwd = "/home/user/project\\sub";
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<peer::Invite> many_invites() {
  std::vector<peer::Invite> out;
  const std::string key =
      "-----BEGIN OPENSSH PRIVATE "
      "KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n"
      "QyNTUxOQAAACDjKqp5Fc65tEnRulDqKii7Gm4B+QvaJFotHYdpfRiiZQAAAIgAAAAAAAAAAAAA\n"
      "-----END OPENSSH PRIVATE KEY-----\n";
  // The id pads to 12 digits, so i = 10 gives 00500000000a, and m is true for even indexes. The
  // key text is the same in each invite.
  for (int i = 0; i < kCodes; ++i)
    out.push_back({.l = fmt::format("{:012x}", 0x5000000000ull + static_cast<unsigned>(i)),
                   .a = "mail.example.org",
                   .p = 22,
                   .u = "deploy",
                   .hk = {"SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU"},
                   .k = key,
                   .n = "데스크톱",
                   .ld = "lead tab",
                   .e = 1700000600,
                   .m = i % 2 == 0,
                   .sn = "Mail server",
                   .la = "192.168.1.20",
                   .lp = 40123,
                   .lf = "SHA256:lan"});
  return out;
}

// Returns the mean over all rounds, so a single slow round raises the result. The clock is read
// only before and after the loop.
template <typename F>
double seconds_per_call(int rounds, F&& f) {
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) f();
  return std::chrono::duration<double>(Clock::now() - start).count() / rounds;
}

// Python's seconds per round for the records (read, write) and the codes.
struct PythonTimes {
  // In seconds, like our own figures. Zero means no measurement, which the printing in main relies
  // on.
  double read = 0, write = 0, codes = 0;
};

// Python loads both files and decodes the codes once before its timers start, so interpreter
// startup and file reading stay out of the figures. The 14 it slices off is the length of
// "corvella-join:", and the padding expression restores the stripped '=' signs: a body of 10
// characters gets two.
PythonTimes python_times(const std::filesystem::path& peers, const std::filesystem::path& codes, int rounds) {
  // The script sits inside shell double quotes, so its Python strings use single quotes. It is
  // also a fmt format string, where a literal brace would have to be doubled.
  const std::string cmd = fmt::format(
      "python3 -c \"import sys,time,json,base64\n"
      "text=open(sys.argv[1],encoding='utf-8').read()\n"
      "codes=open(sys.argv[2],encoding='utf-8').read().split()\n"
      "recs=json.loads(text)\n"
      "invs=[json.loads(base64.urlsafe_b64decode(c[14:]+'='*(-len(c[14:])%4))) for c in codes]\n"
      "r={}\n"
      "t=time.perf_counter()\n"
      "for _ in range(r): json.loads(text)\n"
      "a=(time.perf_counter()-t)/r\n"
      "t=time.perf_counter()\n"
      "for _ in range(r): json.dumps(recs,indent=2,ensure_ascii=False)\n"
      "b=(time.perf_counter()-t)/r\n"
      "t=time.perf_counter()\n"
      "for _ in range(r):\n"
      "  for i in invs:\n"
      "    "
      "c='corvella-join:'+base64.urlsafe_b64encode(json.dumps(i,separators=(',',':'),ensure_ascii=False)."
      "encode()).decode().rstrip('=')\n"
      "    body=c[14:]\n"
      "    json.loads(base64.urlsafe_b64decode(body+'='*(-len(body)%4)))\n"
      "c=(time.perf_counter()-t)/r\n"
      "print(a,b,c)\" '{}' '{}'",
      rounds, peers.string(), codes.string());
  PythonTimes out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  // A partial result is dropped whole, so a script that fails never leaves some figures set and
  // others zero.
  if (std::fscanf(p, "%lf %lf %lf", &out.read, &out.write, &out.codes) != 3) out = {};
  ::pclose(p);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char tmpl[] = "/tmp/corvella-peer-bench-XXXXXX";
  const std::filesystem::path root = ::mkdtemp(tmpl);
  const auto links = many_links();
  const auto invites = many_invites();
  const auto peers = root / "peers.json";
  if (auto w = peer::write_peers_file(peers, links); !w) {
    std::fprintf(stderr, "%s\n", w.error().c_str());
    return 1;
  }
  // The same text is the input of the read and parse timings and the expected size for the write
  // timing.
  const std::string text = peer::peers_text(links);
  {
    // The inner scope closes the stream, which flushes the codes before Python opens the file.
    // Python splits on whitespace, hence one code a line.
    std::ofstream codes(root / "codes.txt");
    for (const auto& inv : invites) codes << peer::encode_invite(inv) << '\n';
  }

  // Aborting on failure keeps a quick error return from being counted as a fast read.
  const double read = seconds_per_call(rounds, [&] {
    if (!peer::read_peers_text(text)) std::abort();
  });
  // Parses the same text without building the links, to show how much of the read time is JSON
  // parsing.
  const double parse_only = seconds_per_call(rounds, [&] {
    if (!strict::parse_json_unique_keys(text)) std::abort();
  });
  const double write = seconds_per_call(rounds, [&] {
    if (peer::peers_text(links).size() != text.size()) std::abort();
  });
  // Rewrites the file Python reads later, with the same links, so this must come before
  // python_times.
  const double save = seconds_per_call(rounds, [&] {
    if (!peer::write_peers_file(peers, links)) std::abort();
  });
  const double codes = seconds_per_call(rounds, [&] {
    for (const auto& inv : invites)
      if (!peer::decode_invite(peer::encode_invite(inv))) std::abort();
  });
  const PythonTimes py = python_times(peers, root / "codes.txt", rounds);
  // Python has exited by now, since pclose waits for it, so neither input file is still needed.
  std::filesystem::remove_all(root);

  fmt::print("peers.json: {} bytes, {} links; invites: {} codes; {} rounds\n", text.size(), kLinks, kCodes,
             rounds);
  // Takes seconds and prints milliseconds. With ours 0.002 and python 0.004 it prints 2.000 ms,
  // 4.000 ms and ratio 0.50, so below 1 means ours is faster. The check on python also avoids
  // dividing by zero.
  auto line = [](const char* what, double ours, double python) {
    if (python > 0)
      fmt::print("{:<28} {:9.3f} ms   python {:9.3f} ms   ratio {:.2f}\n", what, ours * 1e3, python * 1e3,
                 ours / python);
    else
      fmt::print("{:<28} {:9.3f} ms   python did not run\n", what, ours * 1e3);
  };
  line("read peers.json", read, py.read);
  fmt::print("{:<28} {:9.3f} ms\n", "  of which the JSON parse", parse_only * 1e3);
  line("write peers.json (text)", write, py.write);
  // Printed without a ratio because the Python script only serialises in memory and never saves a
  // file.
  fmt::print("{:<28} {:9.3f} ms\n", "save peers.json (atomic)", save * 1e3);
  line("encode+decode 10,000 codes", codes, py.codes);
  return 0;
}
