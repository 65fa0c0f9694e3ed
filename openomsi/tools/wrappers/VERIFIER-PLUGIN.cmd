@echo off
rem Double-click wrapper: verifies the Norvale plugin in openOMSI.
rem Runs INSTALLER-PLUGIN -Verifier from this folder, keeps its exit code, and waits for a
rem key so that the window stays readable.
setlocal
cd /d "%~dp0"
"%~dp0INSTALLER-PLUGIN.exe" -Verifier
set "NORVALE_CODE=%ERRORLEVEL%"
echo.
pause
exit /b %NORVALE_CODE%
