// Per-frame modifier of a scene node, applied by Object::Update.
#pragma once

#include <string>

class Object;

class ObjectModifier {
 public:
  virtual void Apply(Object* object) = 0;
  virtual std::string GetName() { return "Undefined"; }
  virtual ~ObjectModifier() = default;
};
