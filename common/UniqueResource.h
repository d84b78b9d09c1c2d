// A move-only owner of one platform resource. Each kind of resource has a traits type
// that names its invalid value and how it is released, so a routine that holds several
// releases them in the reverse order of taking them, on every path.
#pragma once

#include <utility>

template <typename Traits>
class UniqueResource {
 public:
  using Value = typename Traits::Value;

  UniqueResource() : m_value(Traits::Invalid()) {}
  explicit UniqueResource(Value value) : m_value(value) {}
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  UniqueResource(UniqueResource&& other) noexcept : m_value(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueResource() { reset(); }

  Value get() const { return m_value; }
  bool valid() const { return m_value != Traits::Invalid(); }
  explicit operator bool() const { return valid(); }

  // For calls that return the resource through an out parameter; drops what was held.
  Value* put() {
    reset();
    return &m_value;
  }

  Value release() {
    Value value = m_value;
    m_value = Traits::Invalid();
    return value;
  }

  void reset(Value value = Traits::Invalid()) {
    if (valid()) Traits::Close(m_value);
    m_value = value;
  }

 private:
  Value m_value;
};
