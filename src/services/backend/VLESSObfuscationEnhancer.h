#pragma once

#include <QRandomGenerator>

// Created by the account store at start-up; holds its random generator and does nothing else.
class VLESSObfuscationEnhancer
{
public:
    static VLESSObfuscationEnhancer& instance();

private:
    VLESSObfuscationEnhancer();
    static VLESSObfuscationEnhancer* _instance;

    QRandomGenerator _random;
};
