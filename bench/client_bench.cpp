// The cost of decoding an answer, and of one request against the bare
// socket exchange underneath it, measured side by side in one run.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "core/client.hpp"
#include "support/fake_service.hpp"

namespace {

using tonvira::client::parse;
using tonvira::client::request;
using tonvira::client::state_request;
using tonvira::test::FakeService;
using tonvira::test::Reply;

// A typical info answer of about 1 KB: three viewers, a few addresses, a proxy.
const std::string info_answer =
    R"j({"t":"info","state":"on","linked":true,"link":"connected","cause":"",)j"
    R"j("device":"d_7Hq2kLmN9pQrStUvWxYz01","server":"https://panel.example.net/",)j"
    R"j("server_default":false,"account":"ada.lovelace@example.org","workspace":"Analytical Engines",)j"
    R"j("addresses":["192.168.1.20","10.0.0.7","fe80::1c2b:3aff:fe4d:5e6f","2001:db8::42"],)j"
    R"j("public_address":"203.0.113.9","version":"2.4.1 (build 20261201)",)j"
    R"j("proxy":"http://ada:correct-horse-battery@proxy.example.net:3128",)j"
    R"j("sessions":[{"id":"s_4f9a2c1e7b","viewer":"Charles Babbage","since":1765958400},)j"
    R"j({"id":"s_8d3e6f0a1b","viewer":"Mary Somerville","since":1765962000},)j"
    R"j({"id":"s_0c7b5d9e2f","viewer":"Augustus De Morgan","since":1765965600}],)j"
    R"j("uptime":86400,"features":["clipboard","audio","files"],)j"
    R"j("notes":"The service keeps members that this program does not read; they are skipped.",)j"
    R"j("padding":"....................................................................................................."})j";

void BM_ParseInfo(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(parse(info_answer));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * info_answer.size()));
    state.counters["answer_bytes"] = static_cast<double>(info_answer.size());
}
BENCHMARK(BM_ParseInfo);

const std::string state_answer = R"({"t":"state","state":"on","viewing":false,"linked":true})";

void BM_Request(benchmark::State& state) {
    FakeService service(Reply::line(state_answer));
    for (auto _ : state) benchmark::DoNotOptimize(request(service.path(), state_request));
}
BENCHMARK(BM_Request)->UseRealTime();

// The floor: the same exchange with nothing but connect, write, read and close.
void BM_BareExchange(benchmark::State& state) {
    FakeService service(Reply::line(state_answer));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, service.path().c_str(), sizeof address.sun_path - 1);
    const std::string line = std::string(state_request) + "\n";
    char buffer[4096];
    for (auto _ : state) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) < 0) {
            state.SkipWithError("exchange failed");
        }
        std::size_t taken = 0;
        while (taken < sizeof buffer) {
            const ssize_t n = ::recv(fd, buffer + taken, sizeof buffer - taken, 0);
            if (n <= 0) break;
            taken += static_cast<std::size_t>(n);
            if (std::memchr(buffer, '\n', taken)) break;
        }
        ::close(fd);
        benchmark::DoNotOptimize(taken);
    }
}
BENCHMARK(BM_BareExchange)->UseRealTime();

// Prints, after the usual table, how much a request costs over the bare exchange.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto request = times_.find("BM_Request/real_time");
        const auto bare = times_.find("BM_BareExchange/real_time");
        if (request != times_.end() && bare != times_.end() && bare->second > 0) {
            std::printf("request / bare exchange: %.2f\n", request->second / bare->second);
        }
    }

  private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
