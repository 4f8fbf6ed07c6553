// The base of every loadable thing the resource store can hold: pictures, sounds, models. It
// holds the thing's name; the store and its factories add the rest.
#pragma once
#include <string>

class tResource {
public:
    tResource() = default;
    virtual ~tResource() = default;
    tResource(const tResource&) = default;
    tResource& operator=(const tResource&) = default;

    std::string name;
};
