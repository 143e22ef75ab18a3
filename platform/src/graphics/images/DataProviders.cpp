// Byte buffers and the data providers that hand them to images.

#include "graphics/OpaqueTypes.h"
#include "platform_internal/ParallelBytes.h"

using tamsel::Ref;

extern "C" {

CFDataRef CFDataCreate(const uint8_t* bytes, size_t length) {
  if (!bytes && length > 0) return nullptr;
  // Every byte is copied in, so the block need not be cleared first.
  auto block = tamsel::graphics::allocateUninitialised(length);
  if (!block) return nullptr;
  tamsel::graphics::copyBytes(block.get(), bytes, length);
  return new CFData(std::move(block), length);
}

const uint8_t* CFDataGetBytePtr(CFDataRef data) { return data ? data->bytes.get() : nullptr; }

size_t CFDataGetLength(CFDataRef data) { return data ? data->length : 0; }

// Every platform object derives from tamsel::Object first, so a handle of
// any type is the address of its Object.
CFTypeRef CFRetain(CFTypeRef object) {
  tamsel::refRetain(static_cast<const tamsel::Object*>(object));
  return object;
}

void CFRelease(CFTypeRef object) { tamsel::refRelease(static_cast<const tamsel::Object*>(object)); }

CGDataProviderRef CGDataProviderCreateWithCFData(CFDataRef data) {
  if (!data) return nullptr;
  return new CGDataProvider(Ref<CFData>::retain(data));
}

// The bytes are immutable, so the "copy" is the provider's own buffer.
CFDataRef CGDataProviderCopyData(CGDataProviderRef provider) {
  if (!provider) return nullptr;
  return Ref<CFData>(provider->data).leak();
}

CGDataProviderRef CGDataProviderRetain(CGDataProviderRef provider) {
  tamsel::refRetain(provider);
  return provider;
}

void CGDataProviderRelease(CGDataProviderRef provider) { tamsel::refRelease(provider); }

}  // extern "C"
