#ifndef PLUGINCALLS_H
#define PLUGINCALLS_H

#include "processing/paymentprocessinganswer.h"

#include <QtGlobal>

#include <functional>
#include <future>
#include <thread>

/*
 * The till's calls into the plugin, each run on a thread of its own, so that
 * the till can stop waiting for one at an interruption or at the end of its
 * own wait while the plugin still retries inside the call. A call given up
 * on still runs to its end: nothing else is called meanwhile, and the plugin's
 * processor may be destroyed only afterwards, which finish() waits for.
 * Whoever collects such a late answer logs it and hands it to what its
 * caller asked to be done with it then.
 *
 * A call outlives the function that started it when it is given up on, so it
 * must hold copies of what it uses, never references to the caller's locals.
 */
class PluginCalls
{
public:
    enum Outcome { Returned, Interrupted, PastDeadline };
    // What to do with the answer of a call given up on, once it returns.
    using LateAnswer = std::function<void(const PaymentProcessingAnswer &)>;
    static constexpr qint64 noDeadline = -1;

    PluginCalls() = default;
    ~PluginCalls();

    PluginCalls(const PluginCalls &) = delete;
    PluginCalls &operator=(const PluginCalls &) = delete;

    // Runs the call and waits for it until it returns, an interruption is requested or,
    // when deadline is not negative, MonotonicClock reaches it (in nanoseconds).
    // The call's answer lands in *answer only when it returned in time; otherwise finish()
    // hands it to onLateAnswer.
    Outcome run(const std::function<PaymentProcessingAnswer()> &call, PaymentProcessingAnswer *answer,
                qint64 deadline = noDeadline, const LateAnswer &onLateAnswer = LateAnswer());
    // True while a call given up on has not returned yet.
    bool isBusy();
    // Waits for a call given up on, logs its late answer and hands it on.
    void finish();

private:
    std::thread m_thread;
    std::future<PaymentProcessingAnswer> m_answer;
    LateAnswer m_onLateAnswer;
};

#endif // PLUGINCALLS_H
