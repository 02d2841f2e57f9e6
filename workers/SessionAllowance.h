#pragma once

// A session's place among those its maker may hold. The worker keeps it with
// its session id and drops it exactly when the session ends, whichever client
// holds the worker then, so that the count follows the session and not the
// connection. What is counted, and for whom, is the client's business: a
// plain allowance counts nothing.
class SessionAllowance {
public:
    SessionAllowance() = default;
    SessionAllowance(const SessionAllowance&) = delete;
    SessionAllowance& operator=(const SessionAllowance&) = delete;
    virtual ~SessionAllowance() = default;
};
