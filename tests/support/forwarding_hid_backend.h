// A HID backend that passes every call on to another one. A test derives from it and overrides
// only the calls it watches or changes (a count of the reports issued, a signal when a read
// begins).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "device/hid_backend.h"

namespace vqr::hid {

class ForwardingHidBackend : public HidBackend {
 public:
  // `inner` only has to outlive this object; it may still be under construction (a member of
  // the derived class), since the constructor only keeps the reference.
  explicit ForwardingHidBackend(HidBackend& inner) : m_inner(inner) {}

  std::unique_ptr<InterfaceList> ListInterfaces() override { return m_inner.ListInterfaces(); }
  bool Probe(const std::u16string& path, std::uint16_t* vendor, std::uint16_t* product) override {
    return m_inner.Probe(path, vendor, product);
  }
  InterfaceIdentity Identity(const std::u16string& path) override { return m_inner.Identity(path); }
  NativeHandle Claim(const std::u16string& path, OpenFailure* failure) override {
    return m_inner.Claim(path, failure);
  }
  void ReleaseClaim(NativeHandle claim) override { m_inner.ReleaseClaim(claim); }
  NativeHandle Open(const std::u16string& path, Direction direction,
                    OpenFailure* failure) override {
    return m_inner.Open(path, direction, failure);
  }
  std::u16string OpenNote(NativeHandle device) override { return m_inner.OpenNote(device); }
  NativeHandle CreateEvent() override { return m_inner.CreateEvent(); }
  void SetEvent(NativeHandle event) override { m_inner.SetEvent(event); }
  void ResetEvent(NativeHandle event) override { m_inner.ResetEvent(event); }
  void CloseEvent(NativeHandle event) override { m_inner.CloseEvent(event); }
  WaitResult WaitAny(NativeHandle event0, NativeHandle event1, std::uint32_t ms) override {
    return m_inner.WaitAny(event0, event1, ms);
  }
  bool Issue(Direction direction, NativeHandle device, std::uint8_t* report,
             NativeHandle event) override {
    return m_inner.Issue(direction, device, report, event);
  }
  std::uint32_t BytesMoved(Direction direction, NativeHandle device) override {
    return m_inner.BytesMoved(direction, device);
  }
  void CancelIo(NativeHandle device) override { m_inner.CancelIo(device); }
  void Close(NativeHandle device) override { m_inner.Close(device); }
  void SetRemovalListener(RemovalListener listener, void* context) override {
    m_inner.SetRemovalListener(listener, context);
  }

 private:
  HidBackend& m_inner;
};

}  // namespace vqr::hid
