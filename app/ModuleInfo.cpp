/*
 * Plain access to three independent fields; the text getters return references into the record,
 * valid only while it lives.
 */
#include "app/ModuleInfo.h"

void ModuleInfo::setModuleId(int moduleId) { moduleId_ = moduleId; }

int ModuleInfo::getModuleId() const { return moduleId_; }

void ModuleInfo::setParameters(const std::string& parameters) { parameters_ = parameters; }

const std::string& ModuleInfo::getParameters() const { return parameters_; }

void ModuleInfo::setDetail(const std::string& detail) { detail_ = detail; }

const std::string& ModuleInfo::getDetail() const { return detail_; }
