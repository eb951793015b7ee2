#pragma once
#ifdef __cplusplus
#include "pch/core_pch.h"
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#endif
