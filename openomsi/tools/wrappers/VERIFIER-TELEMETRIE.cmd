@echo off
rem Double-click wrapper: checks openOMSI's telemetry file while driving.
rem Runs TELEMETRIE -Verifier from this folder, keeps its exit code, and waits for a
rem key so that the window stays readable.
setlocal
cd /d "%~dp0"
"%~dp0TELEMETRIE.exe" -Verifier
set "NORVALE_CODE=%ERRORLEVEL%"
echo.
pause
exit /b %NORVALE_CODE%
