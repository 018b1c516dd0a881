#pragma once
// An out-parameter that knows whether the method gave a result. A method that gives none leaves
// the caller's value as it was.
namespace platform::com {

template <class T>
class Out {
public:
    Out(T* target, bool* given = nullptr) : target_(target), given_(given) {}

    void Set(T value) const
    {
        *target_ = value;
        if (given_)
            *given_ = true;
    }
    T* Target() const { return target_; }

private:
    T* target_;
    bool* given_;
};

} // namespace platform::com
