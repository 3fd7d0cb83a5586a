/*
 * Keeps the installed proxy provider in an atomic pointer, so any thread may read it while
 * start-up or a test sets it.
 */
#include "common/proxy_provider_interface.h"

#include <atomic>

namespace {
std::atomic<ProxyProviderInterface*> installed_provider{nullptr};
}  // namespace

void SetProxyProvider(ProxyProviderInterface* provider) {
  installed_provider.store(provider, std::memory_order_release);
}

ProxyProviderInterface* GetProxyProvider() { return installed_provider.load(std::memory_order_acquire); }
