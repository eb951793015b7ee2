#pragma once
#ifdef __cplusplus
#include "pch/app_pch.h"
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#endif
