// The server's side of ObserveOwnReplies.
#pragma once

#include "dnswire/message.hpp"

namespace dnsserver {

// Passes `reply`, one of the server's own, to the observer when one is set.
void TellOwnReply(const dnswire::Message& reply);

}  // namespace dnsserver
