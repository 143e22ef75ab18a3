// `tamsel serve`: the page that tunes any effect live in a browser, and the
// interface that the page and scripts use, served by a small pool of workers.
// Each request makes its own filter objects, so a render that nobody waits
// for any more holds up only its own worker.
#include <arpa/inet.h>
// Connections that wait to be accepted while every worker is busy: the
// library's default of 5 drops some of a burst of requests on a loaded machine.
#define CPPHTTPLIB_LISTEN_BACKLOG 128
#include <httplib.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "Commands.h"
#include "MemoryStream.h"
#include "WebFiles.h"
#include "tamsel/sdk/Catalog.h"

namespace tamsel::host {

namespace {

constexpr std::size_t kDefaultMaxUpload = std::size_t{256} << 20;
// The name of the uploaded image in messages.
constexpr const char* kBodyName = "request body";

// The signals that stop the server: blocked in every thread, and waited for
// by one.
sigset_t stopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
  return signals;
}

bool isLoopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::string urlOf(const std::string& host, int port) {
  const bool v6 = host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/";
}

int httpStatusOf(ExitStatus status) {
  switch (status) {
    case ExitStatus::Usage:
    case ExitStatus::InputOutput:  // the body is no image that can be read
      return 400;
    case ExitStatus::LibraryException:
      return 422;
    default:
      return 500;
  }
}

void sendError(httplib::Response& response, int httpStatus, ExitStatus status, const std::string& message) {
  response.status = httpStatus;
  response.set_content(nlohmann::json{{"status", static_cast<int>(status)}, {"error", message}}.dump() + "\n",
                       "application/json");
}

void sendFailure(httplib::Response& response, const Failure& failure) {
  sendError(response, httpStatusOf(failure.status()), failure.status(), failure.what());
}

// Runs a handler, turning what it throws into the command's status and
// message.
template <class Handler>
void answer(httplib::Response& response, Handler&& handler) {
  try {
    handler();
  } catch (const Failure& failure) {
    sendFailure(response, failure);
  } catch (const NSException& exception) {
    sendError(response, 422, ExitStatus::LibraryException, exception.name() + ": " + exception.reason());
  } catch (const std::bad_alloc&) {
    sendError(response, 500, ExitStatus::InputOutput, "not enough memory for this request");
  } catch (const std::exception& exception) {
    sendError(response, 500, ExitStatus::InputOutput, exception.what());
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query component: %XX escapes, and "+" for a space.
std::string queryDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      decoded += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// The query of `target` as key, value pairs in the order written (the last
// setting of a key wins, as on the command line).
std::vector<std::pair<std::string, std::string>> queryOf(std::string_view target) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const auto question = target.find('?');
  if (question == std::string_view::npos) return pairs;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const auto ampersand = query.find('&');
    const auto part = query.substr(0, ampersand);
    if (!part.empty()) {
      const auto equals = part.find('=');
      pairs.emplace_back(queryDecoded(part.substr(0, equals)),
                         equals == std::string_view::npos ? std::string() : queryDecoded(part.substr(equals + 1)));
    }
    if (ampersand == std::string_view::npos) break;
    query.remove_prefix(ampersand + 1);
  }
  return pairs;
}

// What POST /api/apply/FILTER?… asks for, as `tamsel apply FILTER` with
// --path, --resolution, --extend and KEY=VALUE settings would.
ApplyOptions applyOptionsOf(const std::string& filter, std::string_view target) {
  ApplyOptions options;
  options.filter = filter;
  for (auto& [key, value] : queryOf(target)) {
    if (key == "path") {
      if (value != "image" && value != "bitmap")
        throw Failure(ExitStatus::Usage, "path expects image or bitmap, not '" + value + "'");
      options.path = value;
      options.pathGiven = true;
    } else if (key == "resolution") {
      options.resolution = value;
    } else if (key == "extend") {
      options.extend = value;
    } else {
      options.operands.push_back(key + "=" + value);
    }
  }
  return options;
}

std::size_t sizeOption(const std::optional<std::string>& text, const char* option, std::size_t fallback) {
  if (!text) return fallback;
  std::size_t bytes = 0;
  if (!TamselParsePixelMemorySize(text->c_str(), &bytes) || bytes == 0)
    throw Failure(ExitStatus::Usage, std::string(option) +
                                         " expects a size above 0 in bytes, or with K, M, G or T (such as 512M), "
                                         "not '" +
                                         *text + "'");
  return bytes;
}

std::string tooLarge(std::size_t limit) {
  return "the request body is larger than the upload limit of " + std::to_string(limit) + " bytes (see --max-upload)";
}

// The uploaded bytes as an input file held in memory.
InputFile inputOfBody(std::vector<std::uint8_t> body) {
  auto memory = std::make_shared<const std::vector<std::uint8_t>>(std::move(body));
  InputFile file;
  file.name = kBodyName;
  file.bytes = memory->size();
  // fmemopen wants at least one byte: an empty body has no stream, and
  // reads as no format.
  if (!memory->empty()) {
    file.stream.reset(fmemopen(const_cast<std::uint8_t*>(memory->data()), memory->size(), "rb"));
    if (!file.stream) throw std::bad_alloc();
  }
  file.memory = std::move(memory);
  return file;
}

std::string_view contentTypeOf(std::string_view path) {
  if (path.ends_with(".html")) return "text/html; charset=utf-8";
  if (path.ends_with(".css")) return "text/css; charset=utf-8";
  if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (path.ends_with(".svg")) return "image/svg+xml";
  if (path.ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

std::string samplePng() {
  MemoryStream stream;
  writeImage(stream.stream(), drawDemoSample(), EncodeOptions{}, "sample.png");
  return stream.take();
}

class Server {
public:
  Server(const Session& session, std::size_t maxUpload, unsigned jobs)
      : session_(session), maxUpload_(maxUpload), sample_(samplePng()) {
    server_.new_task_queue = [jobs] { return new httplib::ThreadPool(jobs); };
    // One request to a connection: a request refused before its body was
    // read leaves nothing behind to be taken for the next request.
    server_.set_keep_alive_max_count(1);
    server_.set_payload_max_length(maxUpload);
    server_.set_expect_100_continue_handler([this](const httplib::Request& request, httplib::Response& response) {
      if (declaredLength(request) <= maxUpload_) return 100;
      sendError(response, 413, ExitStatus::Usage, tooLarge(maxUpload_));
      return 413;
    });
    server_.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request& request, httplib::Response& response) {
          if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
          if (response.status == 404)
            sendError(response, 404, ExitStatus::Usage, "no such page: " + request.method + " " + request.path);
          else
            sendError(response, response.status, ExitStatus::Usage,
                      "the request was refused (HTTP " + std::to_string(response.status) + ")");
          return httplib::Server::HandlerResponse::Handled;
        }));
    addRoutes();
  }

  httplib::Server& http() { return server_; }

private:
  static std::uint64_t declaredLength(const httplib::Request& request) {
    if (!request.has_header("Content-Length")) return 0;
    return std::strtoull(request.get_header_value("Content-Length").c_str(), nullptr, 10);
  }

  void addRoutes() {
    server_.Get("/api/filters", [this](const httplib::Request&, httplib::Response& response) {
      answer(response, [&] { response.set_content(filtersJson(session_) + "\n", "application/json"); });
    });
    server_.Get("/api/filters/([^/]+)", [this](const httplib::Request& request, httplib::Response& response) {
      answer(response, [&] {
        const auto& entry = session_.filterNamed(request.matches[1].str());
        response.set_content(describeJson(session_, entry) + "\n", "application/json");
      });
    });
    server_.Post("/api/apply/([^/]+)", [this](const httplib::Request& request, httplib::Response& response,
                                              const httplib::ContentReader& reader) {
      answer(response, [&] { apply(request, response, reader); });
    });
    server_.Get("/sample.png", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(sample_, "image/png");
    });
    for (const auto& file : webFiles()) {
      const std::string path(file.path == "/index.html" ? "/" : file.path);
      server_.Get(path, [&file](const httplib::Request&, httplib::Response& response) {
        // Everything the page needs comes from here.
        response.set_header("Content-Security-Policy",
                            "default-src 'self'; img-src 'self' blob: data:; connect-src 'self' blob:");
        response.set_content(std::string(file.content), std::string(contentTypeOf(file.path)));
      });
    }
  }

  void apply(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader) {
    // Refused on its declared length before any of it is read.
    const std::uint64_t declared = declaredLength(request);
    if (declared > maxUpload_) return sendError(response, 413, ExitStatus::Usage, tooLarge(maxUpload_));
    const auto options = applyOptionsOf(request.matches[1].str(), request.target);

    std::vector<std::uint8_t> body;
    body.reserve(declared);
    bool over = false;
    const bool read = reader([&](const char* data, std::size_t size) {
      if (body.size() + size > maxUpload_) {
        over = true;
        return false;
      }
      body.insert(body.end(), data, data + size);
      return true;
    });
    if (over) return sendError(response, 413, ExitStatus::Usage, tooLarge(maxUpload_));
    if (!read) return sendError(response, 400, ExitStatus::InputOutput, "the request body could not be read whole");
    response.set_content(applyInMemory(session_, options, inputOfBody(std::move(body))), "image/png");
  }

  const Session& session_;
  const std::size_t maxUpload_;
  const std::string sample_;
  httplib::Server server_;
};

}  // namespace

ExitStatus runServe(const CommonOptions& common, const ServeOptions& options) {
  // Before any thread starts, so that every thread inherits the mask.
  const sigset_t signals = stopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  const std::size_t maxUpload = sizeOption(options.maxUpload, "--max-upload", kDefaultMaxUpload);
  if (options.memoryLimit) TamselSetPixelMemoryLimit(sizeOption(options.memoryLimit, "--memory-limit", 0));
  if (options.threads && *options.threads == 0) throw Failure(ExitStatus::Usage, "--threads expects at least 1");
  if (options.effectThreads) TamselSetThreadCount(threadCountOption(*options.effectThreads, "--effect-threads"));
  if (options.port < 0 || options.port > 65535)
    throw Failure(ExitStatus::Usage, "--port expects a number from 0 to 65535, not " + std::to_string(options.port));
  const unsigned jobs = options.threads.value_or(std::clamp(std::thread::hardware_concurrency(), 4u, 8u));

  const Session session(common);
  Server server(session, maxUpload, jobs);
  auto& http = server.http();
  const int port = options.port == 0                               ? http.bind_to_any_port(options.host)
                   : http.bind_to_port(options.host, options.port) ? options.port
                                                                   : -1;
  if (port < 0)
    throw Failure(ExitStatus::InputOutput, "cannot listen on " + options.host + " port " +
                                               std::to_string(options.port) +
                                               ": the port is taken, or the address is not this machine's");
  if (!isLoopback(options.host))
    std::cerr << "tamsel: warning: serving on " << options.host
              << ", beyond this machine: the page has no authentication, so anyone who can reach it can use it\n";
  std::cout << "tamsel: serving on " << urlOf(options.host, port) << std::endl;

  std::atomic<bool> finished{false};
  std::jthread stopper([&] {
    int signal = 0;
    sigwait(&signals, &signal);
    // A signal as the server starts: it must be running for stop() to end it.
    while (!finished && !http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    http.stop();
  });
  const bool served = http.listen_after_bind();
  finished = true;
  pthread_kill(stopper.native_handle(), SIGTERM);  // for a stopper that still waits
  stopper.join();
  if (!served) throw Failure(ExitStatus::InputOutput, "the server stopped: it could not accept connections");
  std::cerr << "tamsel: stopped\n";
  return ExitStatus::Done;
}

}  // namespace tamsel::host

extern "C" __attribute__((visibility("default"))) int tamselRunServe(const tamsel::host::CommonOptions& common,
                                                                     const tamsel::host::ServeOptions& options) {
  return static_cast<int>(tamsel::host::runServe(common, options));
}
