// Something that can draw the town's surroundings into an environment view.
#pragma once

class CDynamicEnvironmentRenderer {
 public:
  // The caller has set the view and projection of the environment view.
  virtual void RenderDynamicEnvironment() = 0;

 protected:
  virtual ~CDynamicEnvironmentRenderer() = default;
};
