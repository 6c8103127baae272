/*
 * Creates the single instance on the first call, its generator seeded from the system's secure
 * random source.
 */
#include "services/backend/VLESSObfuscationEnhancer.h"

VLESSObfuscationEnhancer* VLESSObfuscationEnhancer::_instance = nullptr;

VLESSObfuscationEnhancer& VLESSObfuscationEnhancer::instance()
{
    if (!_instance)
        _instance = new VLESSObfuscationEnhancer();
    return *_instance;
}

VLESSObfuscationEnhancer::VLESSObfuscationEnhancer() : _random(QRandomGenerator::securelySeeded()) {}
