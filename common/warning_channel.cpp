/*
 * Hands each raised warning to the installed channel, read atomically so that any thread may raise
 * one; with no channel installed the message is logged instead.
 */
#include "common/warning_channel.h"

#include <QDebug>

#include <atomic>

namespace {
std::atomic<WarningChannelInterface*> installed_channel{nullptr};
}  // namespace

void SetWarningChannel(WarningChannelInterface* channel) {
  installed_channel.store(channel, std::memory_order_release);
}

void RaiseWarning(int severity, const QString& message) {
  if (WarningChannelInterface* channel = installed_channel.load(std::memory_order_acquire)) {
    channel->HandleWarning(severity, message);
  } else {
    // noquote prints the message's own text, without added quotes.
    qWarning().noquote() << message;
  }
}
