/*
 * Builds the TLS server context from a PEM certificate chain and a PEM key: a step that fails
 * gives the caller null and a sentence in problem, success gives the context and leaves problem
 * untouched.
 */
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "net/sessions.h"

namespace tarvelon::gateway {
namespace {

std::string Reason(const asio::error_code& ec) {
  std::string text = ec.message();
  // Keeps the problem sentence from ending in a bare colon.
  return text.empty() ? "unreadable" : text;
}

}  // namespace

std::shared_ptr<asio::ssl::context> LoadTlsContext(const std::string& certificate,
                                                   const std::string& key, std::string& problem) {
  namespace ssl = asio::ssl;
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                       ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                       ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
  asio::error_code ec;
  context->use_certificate_chain_file(certificate, ec);
  if (ec) {
    problem = "The TLS certificate " + certificate + " cannot be used: " + Reason(ec);
    return nullptr;
  }
  context->use_private_key_file(key, ssl::context::pem, ec);
  if (ec) {
    problem = "The TLS key " + key + " cannot be used: " + Reason(ec);
    return nullptr;
  }
  if (SSL_CTX_check_private_key(context->native_handle()) != 1) {
    // The failed check leaves its errors in this thread's OpenSSL queue, where a later TLS
    // operation on the thread could take them for its own.
    ERR_clear_error();
    problem = "The TLS key " + key + " does not belong to the certificate " + certificate;
    return nullptr;
  }
  return context;
}

}  // namespace tarvelon::gateway
