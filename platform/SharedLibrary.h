// A shared library loaded at run time and its exported functions.
#pragma once

#include <string>

namespace platform
{

class SharedLibrary
{
  public:
    SharedLibrary() = default;
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Loads the library from path; on failure returns false and Error()
    // tells why (file missing, not a library, unresolved symbols).
    bool Load(const std::string& path);
    void Unload();
    bool Loaded() const { return handle_ != nullptr; }
    const std::string& Error() const { return error_; }
    const std::string& Path() const { return path_; }

    // The exported symbol, or nullptr (Error() then names the symbol).
    void* Symbol(const std::string& name);

    template <class F> F Function(const std::string& name) { return reinterpret_cast<F>(Symbol(name)); }

  private:
    void* handle_ = nullptr;
    std::string path_;
    std::string error_;
};

} // namespace platform
