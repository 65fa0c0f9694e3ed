@echo off
rem Double-click wrapper: installs the Norvale plugin into openOMSI.
rem Runs INSTALLER-PLUGIN from this folder, keeps its exit code, and waits for a
rem key so that the window stays readable.
setlocal
cd /d "%~dp0"
"%~dp0INSTALLER-PLUGIN.exe"
set "NORVALE_CODE=%ERRORLEVEL%"
echo.
pause
exit /b %NORVALE_CODE%
