#pragma once
// Minisign keys and signatures made at test time with the minisign program (never committed).
#include <openssl/evp.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tessary::testing {

inline std::string base64_encode(const std::string& data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const std::filesystem::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

// A key pair in a temporary folder of its own, removed with the object.
class SigningKey {
 public:
  SigningKey() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tessary-minisign-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    run("minisign -G -W -p " + q(dir_ / "key.pub") + " -s " + q(dir_ / "key.sec"));
  }
  ~SigningKey() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  SigningKey(const SigningKey&) = delete;

  // The public-key file, and its Base64 text as the updater settings hold it.
  std::string public_key_file() const { return slurp(dir_ / "key.pub"); }
  std::string pubkey() const { return base64_encode(public_key_file()); }

  // The signature file of `data` with this trusted comment, and its Base64 text as a release
  // manifest carries it.
  std::string signature_file(const std::string& data, bool legacy = false,
                             const std::string& trusted_comment = "release") const {
    auto file = dir_ / "data";
    auto sig = dir_ / "data.minisig";
    spit(file, data);
    run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " + q(dir_ / "key.sec") + " -m " + q(file) + " -x " +
        q(sig) + " -t " + q(trusted_comment));
    return slurp(sig);
  }
  std::string signature(const std::string& data, bool legacy = false,
                        const std::string& trusted_comment = "release") const {
    return base64_encode(signature_file(data, legacy, trusted_comment));
  }

 private:
  static std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }
  static void run(const std::string& cmd) {
    if (std::system((cmd + " >/dev/null 2>&1 </dev/null").c_str()) != 0) throw std::runtime_error("failed: " + cmd);
  }
  std::filesystem::path dir_;
};

}  // namespace tessary::testing
