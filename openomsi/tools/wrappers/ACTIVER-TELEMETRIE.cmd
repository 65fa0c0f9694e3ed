@echo off
rem Double-click wrapper: creates openOMSI's telemetry file.
rem Runs TELEMETRIE from this folder, keeps its exit code, and waits for a
rem key so that the window stays readable.
setlocal
cd /d "%~dp0"
"%~dp0TELEMETRIE.exe"
set "NORVALE_CODE=%ERRORLEVEL%"
echo.
pause
exit /b %NORVALE_CODE%
