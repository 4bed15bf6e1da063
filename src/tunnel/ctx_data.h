// Typed data owned by an SSL_CTX: the state its callbacks read (ALPN list,
// server certificates, pins). The context frees it with itself, so a
// callback's argument can never outlive what it points to. One slot per
// type T; attach once, while the context is being built (single thread).
#pragma once

#include <openssl/ssl.h>

#include <memory>

template <typename T>
int CtxDataIndex() {
  static const int index = SSL_CTX_get_ex_new_index(
      0, nullptr, nullptr, nullptr,
      [](void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<T*>(ptr); });
  return index;
}

// Hands `data` to `ctx` (replacing and freeing any earlier T) and returns
// the pointer the context now owns.
template <typename T>
T* AttachToCtx(SSL_CTX* ctx, std::unique_ptr<T> data) {
  delete static_cast<T*>(SSL_CTX_get_ex_data(ctx, CtxDataIndex<T>()));
  T* raw = data.release();
  SSL_CTX_set_ex_data(ctx, CtxDataIndex<T>(), raw);
  return raw;
}
