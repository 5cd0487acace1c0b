# Applies a staged Tessarin update after the application has quit, then starts it again.
#   powershell.exe -NoProfile -NonInteractive -ExecutionPolicy Bypass -File apply_update.ps1 `
#     -PlanPath <staging>\plan.json -AppPid <pid>
# Delta updates keep every replaced or deleted file in the backup folder first; if any step
# fails, every file is put back from there, so the installation is either updated or exactly
# as it was. Targets outside the update root are refused before anything is touched.
param(
  [Parameter(Mandatory = $true)][string]$PlanPath,
  [Parameter(Mandatory = $true)][int]$AppPid
)

$ErrorActionPreference = 'Stop'
Set-StrictMode -Version 2.0

$script:LogPath = $null

function Write-Log([string]$Message) {
  $line = '{0} {1}' -f (Get-Date).ToUniversalTime().ToString('yyyy-MM-ddTHH:mm:ssZ'), $Message
  if ($script:LogPath) {
    try { Add-Content -LiteralPath $script:LogPath -Value $line -Encoding UTF8 } catch { }
  }
}

function Get-PlanValue($Plan, [string]$Key) {
  $value = $Plan.PSObject.Properties[$Key]
  if ($null -eq $value -or $null -eq $value.Value -or ($value.Value -isnot [string])) {
    throw "the plan has no `"$Key`""
  }
  return [string]$value.Value
}

# The full path of a target, which must lie strictly below the update root.
function Resolve-Target([string]$Root, [string]$Target) {
  if (-not [System.IO.Path]::IsPathRooted($Target)) { throw "refusing a relative target: $Target" }
  $full = [System.IO.Path]::GetFullPath($Target)
  $prefix = $Root.TrimEnd('\', '/') + [System.IO.Path]::DirectorySeparatorChar
  if (-not $full.StartsWith($prefix, [System.StringComparison]::OrdinalIgnoreCase)) {
    throw "refusing a target outside the update root: $Target"
  }
  return $full
}

function Replace-File([string]$Source, [string]$Destination) {
  $tmp = $Destination + '.tessarin-new'
  Copy-Item -LiteralPath $Source -Destination $tmp -Force
  Move-Item -LiteralPath $tmp -Destination $Destination -Force
}

function Wait-App([int]$ProcessId) {
  Write-Log "waiting for process $ProcessId to end"
  $deadline = (Get-Date).AddMinutes(10)
  while (Get-Process -Id $ProcessId -ErrorAction SilentlyContinue) {
    if ((Get-Date) -gt $deadline) { throw "process $ProcessId did not end" }
    Start-Sleep -Milliseconds 200
  }
}

function Invoke-Full($Plan) {
  $installer = Get-PlanValue $Plan 'installer'
  if (-not (Test-Path -LiteralPath $installer -PathType Leaf)) { throw "installer missing: $installer" }
  Write-Log "running installer $installer"
  $process = Start-Process -FilePath $installer -Wait -PassThru
  Write-Log ('installer exited with code {0}' -f $process.ExitCode)
  if ($process.ExitCode -ne 0) { throw ('the installer failed with code {0}' -f $process.ExitCode) }
}

function Invoke-Delta($Plan) {
  $rootGiven = Get-PlanValue $Plan 'update_root'
  if (-not (Test-Path -LiteralPath $rootGiven -PathType Container)) {
    throw "the update root is not a folder: $rootGiven"
  }
  $root = [System.IO.Path]::GetFullPath($rootGiven).TrimEnd('\', '/')
  $stagedManifest = Get-PlanValue $Plan 'staged_manifest'
  $manifestDst = Resolve-Target $root (Get-PlanValue $Plan 'manifest_dst')
  $backupDir = [System.IO.Path]::GetFullPath((Get-PlanValue $Plan 'backup_dir'))

  # Every operation is checked before the first file is touched.
  $copies = @()
  foreach ($op in @($Plan.copy)) {
    if ($null -eq $op) { continue }
    $src = Get-PlanValue $op 'src'
    $dst = Resolve-Target $root (Get-PlanValue $op 'dst')
    if (-not (Test-Path -LiteralPath $src -PathType Leaf)) { throw "staged file missing: $src" }
    $name = [System.IO.Path]::GetFileName($src)
    if ($name -match '^[0-9a-fA-F]{64}$') {
      $hash = (Get-FileHash -LiteralPath $src -Algorithm SHA256).Hash
      if ($hash -ne $name) { throw "staged file damaged: $src" }
    }
    $copies += , @($src, $dst)
  }
  $deletes = @()
  foreach ($path in @($Plan.delete)) {
    if ($null -eq $path) { continue }
    $deletes += Resolve-Target $root ([string]$path)
  }
  $parsed = Get-Content -LiteralPath $stagedManifest -Raw -Encoding UTF8 | ConvertFrom-Json
  if ($null -eq $parsed -or $null -eq $parsed.PSObject.Properties['files']) {
    throw 'the staged manifest is missing or invalid'
  }

  # A backup folder left by an earlier attempt is kept under another name.
  if ((Test-Path -LiteralPath $backupDir) -and (Get-ChildItem -LiteralPath $backupDir -Force)) {
    $n = 1
    while (Test-Path -LiteralPath ($backupDir + '-' + $n)) { $n++ }
    Move-Item -LiteralPath $backupDir -Destination ($backupDir + '-' + $n)
  }
  New-Item -ItemType Directory -Force -Path $backupDir | Out-Null

  $changes = New-Object System.Collections.ArrayList
  $createdDirs = New-Object System.Collections.ArrayList

  function Save-Original([string]$Target) {
    if (Test-Path -LiteralPath $Target -PathType Container) { throw "not a regular file: $Target" }
    if (Test-Path -LiteralPath $Target -PathType Leaf) {
      $backup = Join-Path $backupDir $Target.Substring($root.Length + 1)
      New-Item -ItemType Directory -Force -Path (Split-Path -Parent $backup) | Out-Null
      Copy-Item -LiteralPath $Target -Destination $backup -Force
      [void]$changes.Add(@($Target, $backup))
    } else {
      [void]$changes.Add(@($Target, $null))
    }
  }

  function Ensure-Parents([string]$Target) {
    $missing = @()
    $dir = Split-Path -Parent $Target
    while ($dir -and ($dir.Length -gt $root.Length) -and -not (Test-Path -LiteralPath $dir)) {
      $missing = , $dir + $missing
      $dir = Split-Path -Parent $dir
    }
    foreach ($d in $missing) {
      New-Item -ItemType Directory -Path $d | Out-Null
      [void]$createdDirs.Add($d)
    }
  }

  Write-Log ('applying {0} copies and {1} deletions under {2}' -f $copies.Count, $deletes.Count, $root)
  try {
    foreach ($c in $copies) {
      Ensure-Parents $c[1]
      Save-Original $c[1]
      Replace-File $c[0] $c[1]
      Write-Log "replaced $($c[1])"
    }
    foreach ($d in $deletes) {
      if (-not (Test-Path -LiteralPath $d)) { Write-Log "already absent $d"; continue }
      Save-Original $d
      Remove-Item -LiteralPath $d -Force
      Write-Log "deleted $d"
    }
    Save-Original $manifestDst
    Replace-File $stagedManifest $manifestDst
  } catch {
    $failure = $_
    Write-Log "failed: $($failure.Exception.Message); restoring from the backup"
    $complete = $true
    for ($i = $changes.Count - 1; $i -ge 0; $i--) {
      $target = $changes[$i][0]
      $backup = $changes[$i][1]
      try {
        if ($backup) {
          Replace-File $backup $target
          Write-Log "restored $target"
        } elseif (Test-Path -LiteralPath $target) {
          Remove-Item -LiteralPath $target -Force
          Write-Log "removed new file $target"
        }
      } catch {
        $complete = $false
        Write-Log "could not restore ${target}: $($_.Exception.Message)"
      }
    }
    for ($i = $createdDirs.Count - 1; $i -ge 0; $i--) {
      $d = $createdDirs[$i]
      if ((Test-Path -LiteralPath $d) -and -not (Get-ChildItem -LiteralPath $d -Force)) {
        Remove-Item -LiteralPath $d -Force
      }
    }
    if ($complete) { Write-Log 'installation restored' } else { Write-Log 'restoring was incomplete' }
    throw $failure
  }
}

$plan = $null
$exitCode = 1
$mayRestart = $false
try {
  $plan = Get-Content -LiteralPath $PlanPath -Raw -Encoding UTF8 | ConvertFrom-Json
  $logProp = $plan.PSObject.Properties['log_path']
  if ($logProp -and $logProp.Value) {
    $script:LogPath = [string]$logProp.Value
    New-Item -ItemType Directory -Force -Path (Split-Path -Parent $script:LogPath) | Out-Null
  }
  Write-Log "applier started for $PlanPath"
  $mode = Get-PlanValue $plan 'mode'
  $version = Get-PlanValue $plan 'target_version'
  Wait-App $AppPid
  $mayRestart = $true
  switch ($mode) {
    'delta' { Invoke-Delta $plan }
    'full' { Invoke-Full $plan }
    default { throw "unknown mode `"$mode`"" }
  }
  Write-Log "update to $version applied"
  $exitCode = 0
} catch {
  Write-Log "update not applied: $($_.Exception.Message)"
}

# The program starts again either way: updated, or exactly as it was.
if ($mayRestart -and $plan) {
  $exeProp = $plan.PSObject.Properties['exe_path']
  if ($exeProp -and $exeProp.Value -and (Test-Path -LiteralPath ([string]$exeProp.Value) -PathType Leaf)) {
    try {
      Start-Process -FilePath ([string]$exeProp.Value) -WorkingDirectory (Split-Path -Parent ([string]$exeProp.Value))
      Write-Log "started $($exeProp.Value)"
    } catch {
      Write-Log "could not start the program: $($_.Exception.Message)"
    }
  }
}
exit $exitCode
