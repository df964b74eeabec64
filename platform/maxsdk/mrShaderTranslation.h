// How the mental ray translator turns a plug-in object into a mental ray shader.
#pragma once

#include "iparamb2.h"

/// Identifier of the translation interface.
#define IMRSHADERTRANSLATION_INTERFACE_ID Interface_ID(0x1c396abd, 0x5f964e0c)

/// A mental ray shader instance made by the translator.
class imrShader : public MaxHeapOperators {
 public:
  virtual ~imrShader() = default;
  /// The instance's name.
  virtual const MCHAR* GetName() = 0;
  /// The instance's parameters: one parameter per parameter of the shader's declaration.
  virtual IParamBlock2* GetParametersParamBlock() = 0;
};

/// Made by the translator: creates shader instances from mental ray declarations.
class imrShaderCreation : public MaxHeapOperators {
 public:
  virtual ~imrShaderCreation() = default;
  /// A new instance of the shader declared under `declarationName`, named `shaderName`; null
  /// when there is no such declaration.
  virtual imrShader* CreateShader(const MCHAR* declarationName, const MCHAR* shaderName) = 0;
};

/// The translator's own services during a translation.
class imrTranslation : public MaxHeapOperators {
 public:
  virtual ~imrTranslation() = default;
};

/// Further objects whose changes make the translator translate again.
class imrAdditionalDependencyTable : public MaxHeapOperators {
 public:
  virtual ~imrAdditionalDependencyTable() = default;
  virtual void AddDependency(ReferenceTarget* target) = 0;
};

/// Implemented by objects that translate themselves into a mental ray shader.
class imrShaderTranslation : public BaseInterface {
 public:
  Interface_ID GetID() override { return IMRSHADERTRANSLATION_INTERFACE_ID; }
  virtual imrShader* GetMRShader(imrShaderCreation& shaderCreation) = 0;
  virtual void ReleaseMRShader() = 0;
  virtual bool NeedsAutomaticParamBlock2Translation() = 0;
  virtual void TranslateParameters(imrTranslation& translationInterface, imrShader* shader, TimeValue t,
                                   Interval& valid) = 0;
  virtual void GetAdditionalReferenceDependencies(imrAdditionalDependencyTable& refTargets) = 0;
  /// Translation of further, renderer-specific data; most objects have none.
  virtual void TranslateAdditionalData(imrTranslation& translationInterface, TimeValue t, Interval& valid) {
    (void)translationInterface;
    (void)t;
    (void)valid;
  }
  virtual bool HasAdditionalData() { return false; }
};
