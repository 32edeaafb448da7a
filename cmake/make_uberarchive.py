#!/usr/bin/env python3
"""Builds the runtime's fallback material archive "uberarchive.bin" for loaded models.

Usage: make_uberarchive.py OUTPUT MATC WORKDIR

One material package per fallback key, compiled by Debian's matc and packed like materials.bin
(pack_materials.py). A glTF material picks its package by this rule (glb_ubershader.cpp):
  "unlit_<blend>"      KHR_materials_unlit
  "specgloss_<blend>"  KHR_materials_pbrSpecularGlossiness
  "lit_refract"        KHR_materials_transmission or KHR_materials_volume (screen-space refraction)
  "lit_<blend>"        everything else (clear coat, sheen, specular and IOR are parameters of it)
where <blend> is "opaque", "masked" or "fade" for the alpha modes OPAQUE, MASK and BLEND.
"""

import os
import subprocess
import sys

BLENDS = {"opaque": "opaque", "masked": "masked", "fade": "fade"}

COMMON = [
    ("float4", "baseColorFactor"),
    ("float", "alphaCutoff"),
    ("float3", "emissiveFactor"),
    ("float", "emissiveStrength"),
    ("float", "normalScale"),
    ("float", "aoStrength"),
]
LIT = [
    ("float", "metallicFactor"),
    ("float", "roughnessFactor"),
    ("float", "clearCoatFactor"),
    ("float", "clearCoatRoughnessFactor"),
    ("float3", "sheenColorFactor"),
    ("float", "sheenRoughnessFactor"),
    ("float", "specularStrength"),
    ("float", "ior"),
]
SPECGLOSS = [("float3", "specularFactor"), ("float", "glossinessFactor")]
REFRACT = [("float", "transmissionFactor"), ("float", "thicknessFactor")]
MAPS = ["baseColorMap", "normalMap", "occlusionMap", "emissiveMap"]

BODY_LIT = """
        material.metallic = materialParams.metallicFactor * texture(materialParams_metallicRoughnessMap, uv).b;
        material.roughness = materialParams.roughnessFactor * texture(materialParams_metallicRoughnessMap, uv).g;
        material.clearCoat = materialParams.clearCoatFactor;
        material.clearCoatRoughness = materialParams.clearCoatRoughnessFactor;
        material.sheenColor = materialParams.sheenColorFactor;
        material.sheenRoughness = materialParams.sheenRoughnessFactor;
        material.reflectance = 0.5 * materialParams.specularStrength;"""
BODY_SPECGLOSS = """
        vec4 sg = texture(materialParams_specularGlossinessMap, uv);
        material.specularColor = materialParams.specularFactor * sg.rgb;
        material.glossiness = materialParams.glossinessFactor * sg.a;"""
BODY_REFRACT = """
        material.transmission = materialParams.transmissionFactor;
        material.thickness = materialParams.thicknessFactor;
        material.ior = materialParams.ior;"""


def source(name, shading, blend, refract):
    params = list(COMMON)
    maps = list(MAPS)
    body = ""
    model = "lit"
    if shading == "unlit":
        model = "unlit"
    elif shading == "specgloss":
        model = "specularGlossiness"
        params += SPECGLOSS
        maps.append("specularGlossinessMap")
        body = BODY_SPECGLOSS
    else:
        params += LIT
        maps.append("metallicRoughnessMap")
        body = BODY_LIT
        if refract:
            params += REFRACT
            body += BODY_REFRACT
    lines = ["        { type : %s, name : %s }" % p for p in params]
    lines += ["        { type : sampler2d, name : %s }" % m for m in maps]
    head = [
        "material {",
        "    name : %s," % name,
        "    shadingModel : %s," % model,
        "    blending : %s," % blend,
    ]
    if refract:
        head += ["    refractionMode : screenspace,", "    refractionType : solid,"]
    head += ["    parameters : [", ",\n".join(lines), "    ],", "    requires : [ uv0, uv1 ]", "}"]
    normal = ""
    if shading != "unlit":
        normal = """
        vec3 n = texture(materialParams_normalMap, uv).xyz * 2.0 - 1.0;
        material.normal = vec3(n.xy * materialParams.normalScale, n.z);"""
    emissive = "materialParams.emissiveFactor * materialParams.emissiveStrength * texture(materialParams_emissiveMap, uv).rgb"
    frag = """fragment {
    void material(inout MaterialInputs material) {
        vec2 uv = getUV0();%s
        prepareMaterial(material);
        material.baseColor = materialParams.baseColorFactor * texture(materialParams_baseColorMap, uv);
        material.emissive = vec4(%s, 0.0);%s
    }
}
""" % (normal, emissive, body + ("\n        material.ambientOcclusion = mix(1.0, texture(materialParams_occlusionMap, uv).r, materialParams.aoStrength);" if shading != "unlit" else ""))
    return "\n".join(head) + "\n" + frag


def packages():
    out = []
    for shading in ("lit", "unlit", "specgloss"):
        for key, blend in BLENDS.items():
            out.append(("%s_%s" % (shading, key), shading, blend, False))
    out.append(("lit_refract", "lit", "opaque", True))
    return out


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    output, matc, work = sys.argv[1:]
    os.makedirs(work, exist_ok=True)
    args = []
    for name, shading, blend, refract in packages():
        mat = os.path.join(work, name + ".mat")
        pkg = os.path.join(work, name + ".filamat")
        with open(mat, "w") as f:
            f.write(source(name, shading, blend, refract))
        subprocess.run([matc, "-a", "opengl", "-p", "desktop", "-V", "skinning,vsm,fog,dynamicLighting,shadowReceiver",
                        "-o", pkg, mat], check=True, stdout=subprocess.DEVNULL)
        args.append("%s=%s" % (name, pkg))
    packer = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pack_materials.py")
    subprocess.run([sys.executable, packer, output] + args, check=True)


if __name__ == "__main__":
    main()
