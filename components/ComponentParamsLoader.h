#ifndef COMPONENTS_COMPONENTPARAMSLOADER_H
#define COMPONENTS_COMPONENTPARAMSLOADER_H

class TiXmlElement;
class ZuComponent;

/// Where the build loader hands each component's parameter declarations.
/// The parameter manager implements it, so the components never depend on
/// the parameters.
class ComponentParamsLoader {
public:
    virtual ~ComponentParamsLoader() = default;
    /// Makes the parameters of a component's settings element.
    virtual void loadComponentParams(ZuComponent* component, TiXmlElement* settings) = 0;
    /// Forgets the parameters of a component that is about to be destroyed
    /// because another one replaced it.
    virtual void dropComponentParams(const ZuComponent* component) = 0;
};

#endif
