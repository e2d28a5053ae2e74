// ModuleInfo: one module of the camera as the module configuration lists it,
// a plain value record copied into standard vectors.
#ifndef APP_MODULEINFO_H
#define APP_MODULEINFO_H

#include <string>

class ModuleInfo {
public:
    // A new record has moduleId 0 and two empty texts.
    ModuleInfo() = default;

    void setModuleId(int moduleId);
    int getModuleId() const;

    void setParameters(const std::string& parameters);
    const std::string& getParameters() const;

    void setDetail(const std::string& detail);
    const std::string& getDetail() const;

private:
    int moduleId_ = 0;        // module type, from the entry's moduleId
    std::string parameters_;  // the entry's parameter text
    std::string detail_;      // the item's free text
};

#endif
