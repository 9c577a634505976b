/*
 * Checks that OpenSSL stays out of the process until a call needs it, and that the entry points
 * which load it hold up under a race and through a whole TLS session. The first test looks at the
 * mapped libraries before and after hashing, so nothing in the process may touch OpenSSL ahead of
 * it. The second talks to a real server over mutual TLS.
 */
#include <gtest/gtest.h>
#include <link.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/ConnectionTestSupport.h"

// This program is linked like dravo: OpenSSL through the entry points that
// load it on first use. The tests run in the order written.
namespace vantor::test {
namespace {

// Walks the shared objects mapped into the process and matches by substring, so "libssl.so" is
// found whatever directory precedes it or version suffix follows it.
bool loaded(const char* library) {
    struct Search {
        const char* name;
        bool found = false;
    } search{library};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (info->dlpi_name && std::strstr(info->dlpi_name, s->name)) s->found = true;
            // Zero tells dl_iterate_phdr to go on, so the walk runs to the end even after a match.
            return 0;
        },
        &search);
    return search.found;
}

std::string sha256Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // The word "failed" can equal no hex digest, so an error in a worker shows up in the
    // comparison on the main thread.
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1) return "failed";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

TEST(OpenSSLOnFirstUse, NothingIsLoadedUntilTheFirstCallWhichManyThreadsMayMakeAtOnce) {
    EXPECT_FALSE(loaded("libssl.so")) << "OpenSSL was loaded before it was used";
    EXPECT_FALSE(loaded("libcrypto.so"));

    constexpr int threads = 8;
    std::atomic<int> ready{0};
    std::vector<std::string> digests(threads);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([&, i] {
            // Each worker counts itself in and spins until all eight have arrived, which brings
            // their first OpenSSL calls close together.
            ++ready;
            while (ready.load() < threads) std::this_thread::yield();
            // The vector has its full size before the threads start and each writes its own slot,
            // so no lock is needed.
            digests[std::size_t(i)] = sha256Hex("abc");
        });
    for (auto& worker : workers) worker.join();
    for (const std::string& digest : digests)
        EXPECT_EQ(digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(loaded("libssl.so"));
    EXPECT_TRUE(loaded("libcrypto.so"));
}

// A TLS connection with a client certificate: handshake, certificate and key
// parsing, reads and writes all go through the entry points.
TEST(OpenSSLOnFirstUse, TLSConnectionWithAClientCertificate) {
    RedisServerOptions options;
    options.tls = true;
    options.tlsAuthClients = true;
    RedisServer server(options);
    const auto& material = testTlsMaterial();
    TestLog log;
    RedisConnectionConfiguration configuration(SocketAddress::ipAddress("127.0.0.1", server.port()).value(),
                                               std::nullopt, std::nullopt, log.logger(),
                                               RedisTLSMode::noVerification, material.clientCertPem,
                                               material.clientKeyPem);
    auto connection = await(RedisConnection::make(configuration, testLoop()));
    auto reply = connection->ping().wait();
    ASSERT_TRUE(reply.ok()) << reply.error().message();
    EXPECT_EQ(reply.value(), "PONG");
    await(connection->close());
}

}  // namespace
}  // namespace vantor::test
