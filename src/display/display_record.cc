/*
 * Gives each tunnel's absent certificate and CA lists, on both sides, an empty list, and masks
 * pass phrases unless they are to be shown. It works in place on the caller's record.
 */
#include "display/display_record.h"

#include "display/text_trim.h"

namespace {

template <typename T>
void MakePresent(List<T>& list) {
  // A list that is present, even an empty one, is left as it is.
  if (!list) list.emplace();
}

void Mask(List<_CertKeyPair>& certs) {
  // Dereferences the list, so it must already be present; PrepareForDisplay calls MakePresent
  // before Mask for this reason.
  for (_CertKeyPair& pair : *certs) {
    // A blank pass phrase means "none" and reveals nothing; show it as is.
    if (!TrimWhiteSpace(pair.Passphrase).empty())
      pair.Passphrase.assign(pair.Passphrase.size(), '*');
  }
}

}  // namespace

void PrepareForDisplay(_Config& record, bool showPassphrases) {
  if (!record.Tunnels) return;
  for (_Tunnel& tunnel : *record.Tunnels) {
    MakePresent(tunnel.Listen.Certs);
    MakePresent(tunnel.Listen.CACerts);
    MakePresent(tunnel.Connect.Certs);
    MakePresent(tunnel.Connect.CACerts);
    if (!showPassphrases) {
      Mask(tunnel.Listen.Certs);
      Mask(tunnel.Connect.Certs);
    }
  }
}
