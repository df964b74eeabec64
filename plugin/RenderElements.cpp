/*
 * Adds the requirements interface to the velocity element; other interface requests go to
 * RenderElementOf.
 */
#include "RenderElements.h"

BaseInterface* VelocityRenderElement::GetInterface(Interface_ID id) {
  if (id == IRENDERELEMENTREQUIREMENTS_INTERFACE_ID) return static_cast<IRenderElementRequirements*>(this);
  return RenderElementOf::GetInterface(id);
}

// Overriding one GetInterface overload hides the other, so this one is forwarded explicitly.
void* VelocityRenderElement::GetInterface(ULONG id) {
  return RenderElementOf::GetInterface(id);
}

bool VelocityRenderElement::HasRequirement(int requirement) {
  return requirement == kVelocity;
}
