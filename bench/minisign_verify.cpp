// Minisign verification of 1 MiB and 64 MiB, hashed ("ED") and legacy ("Ed").
//
// The data, a throwaway key pair and the signature files are made in-process
// at start; the signature files are written in the minisign format and handed
// to the verifier as base64 texts, as the updater receives them.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/base64.h"
#include "support/minisign.h"

namespace {

using corvelle::minisign::SignatureAlgorithm;

struct Signed {
  std::vector<std::uint8_t> data;
  std::string signature_base64;
  std::string public_key_base64;
};

std::string line_of(char a, char b, const std::uint8_t* key_id, const std::uint8_t* rest,
                    std::size_t rest_size) {
  std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)};
  bytes.insert(bytes.end(), key_id, key_id + 8);
  bytes.insert(bytes.end(), rest, rest + rest_size);
  return corvelle::base64::encode(bytes);
}

Signed make_signed(std::size_t size, SignatureAlgorithm algorithm) {
  if (sodium_init() < 0) std::abort();
  Signed out;
  out.data.resize(size);
  std::array<std::uint8_t, randombytes_SEEDBYTES> seed{};
  seed[0] = static_cast<std::uint8_t>(size);
  randombytes_buf_deterministic(out.data.data(), out.data.size(), seed.data());

  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_keypair(pk.data(), sk.data());
  std::array<std::uint8_t, 8> key_id{};
  randombytes_buf(key_id.data(), key_id.size());

  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  if (algorithm == SignatureAlgorithm::hashed) {
    std::array<std::uint8_t, 64> hash{};
    crypto_generichash(hash.data(), hash.size(), out.data.data(), out.data.size(), nullptr, 0);
    crypto_sign_detached(signature.data(), nullptr, hash.data(), hash.size(), sk.data());
  } else {
    crypto_sign_detached(signature.data(), nullptr, out.data.data(), out.data.size(), sk.data());
  }
  const std::string trusted = "timestamp:0\tfile:bench";
  std::vector<std::uint8_t> global_message(signature.begin(), signature.end());
  global_message.insert(global_message.end(), trusted.begin(), trusted.end());
  std::array<std::uint8_t, crypto_sign_BYTES> global{};
  crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(),
                       sk.data());
  sodium_memzero(sk.data(), sk.size());

  const char second = algorithm == SignatureAlgorithm::hashed ? 'D' : 'd';
  const std::string signature_file =
      "untrusted comment: benchmark\n" +
      line_of('E', second, key_id.data(), signature.data(), signature.size()) +
      "\ntrusted comment: " + trusted + "\n" + corvelle::base64::encode(global) + "\n";
  const std::string key_file = "untrusted comment: benchmark key\n" +
                               line_of('E', 'd', key_id.data(), pk.data(), pk.size()) + "\n";
  out.signature_base64 = corvelle::base64::encode(signature_file);
  out.public_key_base64 = corvelle::base64::encode(key_file);
  return out;
}

void verify(benchmark::State& state, SignatureAlgorithm algorithm) {
  const auto size = static_cast<std::size_t>(state.range(0)) << 20;
  Signed input = make_signed(size, algorithm);
  std::vector<std::uint8_t> data = std::move(input.data);
  for (auto _ : state) {
    // The verifier consumes the bytes and hands them back verified; feeding
    // them to the next round keeps copies out of the measurement.
    auto verified = corvelle::minisign::verify_update_signature(
        std::move(data), input.signature_base64, input.public_key_base64);
    if (verified.has_error()) {
      state.SkipWithError(verified.error().text.c_str());
      return;
    }
    data = std::move(verified).value().take_bytes();
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
}

void BM_verify_hashed(benchmark::State& state) { verify(state, SignatureAlgorithm::hashed); }
void BM_verify_legacy(benchmark::State& state) { verify(state, SignatureAlgorithm::legacy); }

}  // namespace

BENCHMARK(BM_verify_hashed)->Arg(1)->Arg(64)->ArgName("MiB")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_verify_legacy)->Arg(1)->Arg(64)->ArgName("MiB")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
