#pragma once

// Whether something more may be had by a peer address: granted, or refused
// by the cap of the address or by that of all peers together.
enum class CapDecision {
    Granted,
    PeerCapReached,
    AllCapReached,
};
