/*
 * Reads, for each tunnel in globalConfig, the certificate, key and CA files named by its listen
 * side and, when ConnectTLS is set, by its connect side, then writes the resolved paths and file
 * contents back into the configuration. One TunnelLoader per tunnel reports each problem as a
 * non-fatal warning and carries on, so every fault of a tunnel is printed before one fatal report
 * for that tunnel. Each key pair is proved by building it, with up to two console prompts for a
 * pass phrase. A CA file is kept only when it holds a headerless CERTIFICATE block that parses.
 */
#include "config/load_files.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cctype>

#include "config/files.h"
#include "config/keypair.h"
#include "config/password.h"
#include "config/records.h"
#include "config/text.h"
#include "front/format.h"
#include "front/options.h"
#include "front/status.h"

namespace {

// Trims and lowercases a mode setting, so " Required " and "required" compare equal in loadFiles.
std::string ModeWord(std::string_view s) {
  std::string w = std::string(TrimWhiteSpace(s));
  for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return w;
}

// A file name from the configuration as a path: absolute names unchanged,
// others relative to the configuration file's directory.
std::string ResolvePath(const std::string& name) {
  std::string trimmed = std::string(TrimWhiteSpace(name));
  // An empty name stays empty instead of becoming the configuration directory.
  if (trimmed.empty() || trimmed[0] == '/') return trimmed;
  return JoinPath(DirName(configFilePath), trimmed);
}

// True when the text holds a headerless CERTIFICATE block that parses.
bool HoldsCertificate(const std::string& text) {
  // Reads blocks one at a time and stops at the first match. Each block's name, header and data
  // are freed whether or not it matched.
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (!bio) return false;
  bool found = false;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (!PEM_read_bio(bio, &name, &header, &data, &len)) break;
    // Blocks that have headers, such as encrypted ones carrying DEK-Info, are passed over.
    if (std::string_view(name) == "CERTIFICATE" && header[0] == '\0') {
      const unsigned char* p = data;
      if (X509* cert = d2i_X509(nullptr, &p, len)) {
        X509_free(cert);
        found = true;
      }
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    if (found) break;
  }
  BIO_free(bio);
  // Reading past the last block leaves an error in OpenSSL's queue. Clearing it keeps that error
  // from showing up in later OpenSSL error reports.
  ERR_clear_error();
  return found;
}

// Message formats for one side. The *_required formats take the tunnel index, the tunnel name and
// the pair's position; the others take one path.
struct SideTexts {
  const char* cert_required;
  const char* cert_unreadable;
  const char* key_required;
  const char* key_unreadable;
  const char* pair_unusable;
};

const SideTexts kServerTexts = {
    "The server certificate file is required: %d:%s - %d.",
    "Failed to read server certificate file: %s.",
    "The server private file is required: %d:%s - %d.",
    "Failed to read server private key file: %s.",
    "Failed to load server certificate: %s.",
};

const SideTexts kClientTexts = {
    "The client certificate file is required: %d:%s - %d.",
    "Failed to read client certificate file: %s.",
    "The client private file is required: %d:%s - %d.",
    "Failed to read client private key file: %s.",
    "Failed to load client certificate: %s.",
};

class TunnelLoader {
 public:
  TunnelLoader(int index, const std::string& name) : index_(index), name_(name) {}

  bool failed() const { return failed_; }

  // Both warnings are non-fatal (false, -1), and each one marks the tunnel as failed.
  void Warn(std::string_view format, FormatArgs args) {
    OutputError(false, -1, mono_, format, args);
    failed_ = true;
  }
  void WarnWith(const Error& err, std::string_view format, FormatArgs args) {
    CheckError(err, false, -1, mono_, format, args);
    failed_ = true;
  }

  // Reads one named file of a pair into `file`/`pem`; an empty name is
  // reported and leaves both untouched.
  void LoadPairFile(std::string& file, std::string& pem, int entry, const char* required,
                    const char* unreadable) {
    if (TrimWhiteSpace(file).empty()) {
      Warn(required, {index_, name_, entry});
      return;
    }
    std::string path = ResolvePath(file);
    Result<std::string> text = ReadWholeFile(path);
    if (text.error) WarnWith(text.error, unreadable, {path});
    // The resolved path is stored even when the read fails, so later messages show where the file
    // was looked for.
    file = path;
    pem = text.error ? std::string() : std::move(text.value);
  }

  void LoadPairs(List<CertKeyPair>& certs, const SideTexts& texts) {
    if (!certs) return;
    for (size_t j = 0; j < certs->size(); ++j) {
      CertKeyPair& pair = (*certs)[j];
      // Copied before LoadPairFile overwrites the names with resolved paths. The prompt and the
      // failure message show the names as the user wrote them.
      const std::string cert_as_written = pair.CertFile;
      const std::string key_as_written = pair.KeyFile;
      int entry = static_cast<int>(j);
      LoadPairFile(pair.CertFile, pair.CertPem, entry, texts.cert_required, texts.cert_unreadable);
      LoadPairFile(pair.KeyFile, pair.KeyPem, entry, texts.key_required, texts.key_unreadable);
      if (Error err = ProvePair(pair, key_as_written))
        WarnWith(err, texts.pair_unusable, {cert_as_written});
    }
  }

  // At most three attempts and two prompts; a wrong pass phrase is the only
  // failure worth asking again for.
  Error ProvePair(CertKeyPair& pair, const std::string& key_as_written) {
    Error last;
    // With a wrong pass phrase every time: attempt 1 fails and prompts, attempt 2 fails and
    // prompts, attempt 3 fails and returns that error.
    for (int attempt = 1; attempt <= 3; ++attempt) {
      Result<KeyPair> built = X509KeyPair(pair.CertPem, pair.KeyPem, pair.Passphrase);
      if (built.error.ok()) return {};
      last = built.error;
      if (last.text() != kDecryptionPasswordIncorrect || attempt == 3) break;
      Result<std::string> answer =
          GetPassword(FormatText("Enter %s pass phrase: ", {key_as_written}), STDERR_FILENO);
      if (answer.error.ok()) {
        pair.Passphrase = answer.value;
      } else if (answer.error.text() == "Interrupted") {
        return answer.error;
      }
    }
    return last;
  }

  void LoadCAs(List<std::string>& names, List<CertItem>& datas) {
    // Reset even when no CA names are given, so the result always reflects this load.
    datas = std::vector<CertItem>{};
    if (!names) return;
    for (std::string& name : *names) {
      name = ResolvePath(name);
      Result<std::string> text = ReadWholeFile(name);
      if (text.error) {
        WarnWith(text.error, "Failed to read CA certificate file: %s.", {name});
      } else if (!HoldsCertificate(text.value)) {
        Warn("Falied to load CA certificate file: %s.", {name});
      } else {
        datas->push_back(CertItem{name, std::move(text.value)});
      }
    }
  }

 private:
  // Read once, when the loader is built.
  const bool mono_ = programOptions.mono;
  int index_;
  std::string name_;
  bool failed_ = false;
};

}  // namespace

void loadFiles() {
  if (!globalConfig.Tunnels) return;
  int index = 0;
  for (Tunnel& tunnel : *globalConfig.Tunnels) {
    TCPListen& listen = tunnel.Listen;
    TCPConnect& connect = tunnel.Connect;
    TunnelLoader loader(index, tunnel.Name());

    // Normalized before the check below compares against lowercase words.
    listen.ClientAuth = ModeWord(listen.ClientAuth);
    listen.ClientVerify = ModeWord(listen.ClientVerify);
    connect.ServerVerify = ModeWord(connect.ServerVerify);

    bool has_certs = listen.Certs && !listen.Certs->empty();
    bool no_cas = !listen.CACerts || listen.CACerts->empty();
    const std::string& auth = listen.ClientAuth;
    // Only these modes need CAs to check client certificates. The warning marks the tunnel as
    // failed, but loading continues so any file errors still get reported.
    if (has_certs && no_cas && (auth == "any" || auth == "optional" || auth == "required"))
      loader.Warn("The CA certificate is required to validate client certificates: %d:%s.",
                  {index, tunnel.Name()});

    loader.LoadPairs(listen.Certs, kServerTexts);
    loader.LoadCAs(listen.CACerts, listen.CADatas);
    if (connect.ConnectTLS) {
      loader.LoadPairs(connect.Certs, kClientTexts);
      loader.LoadCAs(connect.CACerts, connect.CADatas);
    }
    // Checked only after every file of this tunnel has been tried. Later tunnels are not reached
    // once this report ends the run with code 2.
    if (loader.failed())
      OutputError(true, 2, programOptions.mono, "Failed read certiticate or private key files.");
    ++index;
  }
}
