// The configuration records, their JSON keys and their JSON text.
//
// Plain values that own their texts and lists. A list field is a
// std::optional<std::vector<...>>: nullopt is an absent list (the key was
// missing or null, encoded as null), an empty vector a present empty one
// (encoded as []). The display forms (leading underscore) are the same
// records less the inline PEM fields; they are used by the display only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "front/error.h"

template <typename T>
using List = std::optional<std::vector<T>>;

struct CertKeyPair {
  std::string CertFile;    // "cert"
  std::string KeyFile;     // "key"
  std::string CertPem;     // "cert_pem"
  std::string KeyPem;      // "key_pem"
  std::string Passphrase;  // "passphrase"
};

struct CertItem {
  std::string CertFile;  // "cert"
  std::string CertPem;   // "cert_pem"
};

struct TCPListen {
  std::string Addr;          // "address"
  int32_t Port = 0;          // "port"
  List<CertKeyPair> Certs;   // "certs"
  std::string ClientAuth;    // "client-auth"
  std::string ClientVerify;  // "client-verify"
  List<std::string> CACerts; // "ca"
  List<CertItem> CADatas;    // "ca_pem"
  std::string Custom;        // "custom"
};

struct TCPConnect {
  std::string Addr;          // "address"
  int32_t Port = 0;          // "port"
  int32_t Timeout = 0;       // "timeout"
  bool ConnectTLS = false;   // "tls"
  std::string ServerName;    // "server-name"
  List<CertKeyPair> Certs;   // "certs"
  std::string ServerVerify;  // "server-verify"
  List<std::string> CACerts; // "ca"
  List<CertItem> CADatas;    // "ca_pem"
  std::string Custom;        // "custom"
};

struct Tunnel {
  TCPListen Listen;    // "listen"
  TCPConnect Connect;  // "connect"

  // "<listen-addr:port -> connect-addr:port>", addresses as stored.
  std::string Name() const;
};

struct Config {
  std::string User;     // "user"
  std::string Group;    // "group"
  List<Tunnel> Tunnels; // "tunnels"

  // Reads the configuration file at `path` (preprocessed relaxed JSON) into
  // this record, in place. Prints nothing.
  Error ReadConfigFile(const std::string& path);
  // The record as JSON text, four spaces per level.
  std::string String() const;
};

// Display forms: no inline PEM fields.
struct _CertKeyPair {
  std::string CertFile, KeyFile, Passphrase;
};
struct _TCPListen {
  std::string Addr;
  int32_t Port = 0;
  List<_CertKeyPair> Certs;
  std::string ClientAuth, ClientVerify;
  List<std::string> CACerts;
  std::string Custom;
};
struct _TCPConnect {
  std::string Addr;
  int32_t Port = 0;
  int32_t Timeout = 0;
  bool ConnectTLS = false;
  std::string ServerName;
  List<_CertKeyPair> Certs;
  std::string ServerVerify;
  List<std::string> CACerts;
  std::string Custom;
};
struct _Tunnel {
  _TCPListen Listen;
  _TCPConnect Connect;
};
struct _Config {
  std::string User, Group;
  List<_Tunnel> Tunnels;
};

// Decoding of plain JSON text into a record, filling it in place by the
// configuration's decoding rules (exact key first, else a key differing only
// in letter case; unknown keys ignored; null keeps scalars and records and
// makes lists absent; the later of repeated keys wins; wrong types fail).
Error DecodeConfig(std::string_view json, Config& config);
Error DecodeConfig(std::string_view json, _Config& config);

// JSON text of a record: every field in record order, `indent` per level
// (Go's MarshalIndent layout), "<", ">", "&" escaped as \u003c \u003e \u0026.
std::string EncodeConfig(const Config& config, std::string_view indent);
std::string EncodeConfig(const _Config& config, std::string_view indent);

// The process's one configuration and the path it was read from.
extern Config globalConfig;
extern std::string configFilePath;
