#pragma once
// The form's fonts: every one is 宋体 (SimSun by name, then the Song-style
// faces found on other systems) at the size its widget names.
class QWidget;

// Gives every widget of form with the property songPointSize its 宋体 font at
// that size, keeping its boldness.
void applySongFonts(QWidget* form);
