# The source folders by layer: the one list that the build and the layout check (tests/layout) read.
# Core folders build into tessivo_core and use Qt Core, Network and Sql and other core folders
# only: no Qt Gui or Widgets header, no designer form, no header of an app folder. App folders
# build into tessivo_app and may use everything. A new folder goes into one of the two lists.
set(TESSIVO_CORE_FOLDERS settings capture sessions sqlrun plans indexrules)
set(TESSIVO_APP_FOLDERS
    look services settingsui registry proxy app sessionviews sqleditor explain indexes)
