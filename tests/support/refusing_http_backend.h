// The platform's HTTP backend, except that a request for a URL ending in "/" + the refused path
// goes to a port of 127.0.0.1 where nobody listens, so that its connection is refused: a
// download that fails to connect, for one file of a server that otherwise answers.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "content/http_backend.h"

namespace vqr::test {

class RefusingHttpBackend final : public HttpBackend {
 public:
  // Refuses requests for `path` from now on (empty: none).
  void Refuse(std::string path) { m_refused = std::move(path); }

  std::unique_ptr<HttpClient> OpenClient(const HttpLimits& limits) override {
    std::unique_ptr<HttpClient> inner = PlatformHttpBackend().OpenClient(limits);
    if (!inner) return nullptr;
    return std::make_unique<Client>(std::move(inner), m_refused);
  }

 private:
  class Client final : public HttpClient {
   public:
    Client(std::unique_ptr<HttpClient> inner, std::string refused)
        : m_inner(std::move(inner)), m_refused(std::move(refused)) {}
    std::unique_ptr<HttpRequest> OpenUrl(const char* url) override {
      const std::string_view asked(url);
      const bool refused = !m_refused.empty() && asked.ends_with("/" + m_refused);
      return m_inner->OpenUrl(refused ? "http://127.0.0.1:1/" : url);
    }
    HttpFailure LastFailure() const override { return m_inner->LastFailure(); }

   private:
    std::unique_ptr<HttpClient> m_inner;
    std::string m_refused;
  };
  std::string m_refused;
};

}  // namespace vqr::test
