/*
 * Supplies one XML text that describes scene node classes, and a call that hands this text to
 * GableNode's registration. The text can be read on its own, without registering anything. A
 * static guard inside the call lets the registration run a single time, so each test may call it
 * first without caring whether another test in the same process already did.
 */
#pragma once

// A small node-class description in the form the engine writes it, for the
// node library's tests: a few classes with parameters of every kind, fixed
// children (some of a class described later, so the registration needs a
// second pass), optional slots, list children, raw data and an alias.
#include <string>

#include "nodelib/gablenode.h"

// Being inline, it can be included by several test sources without duplicate definitions. The
// pointer refers to a string literal, so it stays valid for the whole run and must not be freed or
// written through.
inline const char* testSchemaText()
{
    // The literal opens directly before the XML declaration because XML allows nothing ahead of
    // it, not even a newline. A closing parenthesis followed by a double quote inside the text
    // would end the literal early. The class order matters: material names bsdf and medium before
    // they are described, bsdf names filtershader, filtershader names image and output names
    // filter, while output's link to spectrum points backwards. Choices nest as well: mode
    // defaults to b, which holds y and inner, and inner defaults to p, which holds z.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<lyricroot version="12.2.8">
<class name="material" defaulttype="generic" mask="64">
  <type name="generic">
    <parameter name="ior" type="real" default="1.5" min="1" max="3" decimals="3"/>
    <fixedchildren>
      <bsdf type="lambertian" name="bsdf"/>
      <medium type="void" name="medium"/>
    </fixedchildren>
  </type>
  <type name="linked"><parameter name="target" type="string" default=""/></type>
</class>
<class name="bsdf" defaulttype="lambertian" mask="8">
  <type name="lambertian">
    <parameter name="gain" type="real" default="0.5" min="0" max="10" decimals="2" unit="%"/>
    <parameter name="mode" type="list" default="b">
      <choice name="a"><parameter name="x" type="real" default="1" min="0" max="5"/></choice>
      <choice name="b">
        <parameter name="y" type="real" default="2" min="0" max="5"/>
        <parameter name="inner" type="list" default="p">
          <choice name="p"><parameter name="z" type="integer" default="3" min="0" max="9"/></choice>
          <choice name="q"/>
        </parameter>
      </choice>
    </parameter>
    <fixedchildren><filtershader type="uniform" name="diffuse"/></fixedchildren>
  </type>
  <type name="refractive"><parameter name="roughness" type="real" default="0" min="0" max="1"/></type>
  <type name="linked"><parameter name="target" type="string" default=""/></type>
</class>
<class name="filtershader" defaulttype="uniform" mask="16">
  <type name="uniform"><parameter name="value" type="rgb" default="0.5 0.5 0.5"/></type>
  <type name="texture">
    <parameter name="uvtran" type="mat3x3" default="1 0 0 0 1 0 0 0 1"/>
    <fixedchildren><image type="file" name="image"/></fixedchildren>
  </type>
  <type name="linked"><parameter name="target" type="string" default=""/></type>
</class>
<class name="image" defaulttype="file" mask="1024">
  <type name="file"><parameter name="path" type="path" extensions="png jpg"/></type>
</class>
<class name="medium" defaulttype="simple" mask="2048">
  <type name="simple"><parameter name="density" type="real" default="1" min="0" max="100"/></type>
</class>
<class name="spectrum" defaulttype="uniform" mask="32">
  <type name="uniform"><parameter name="value" type="real" default="1" min="0" max="1e30"/></type>
  <type name="tabulated">
    <parameter name="data" type="table" extensible="true">
      <columns>
        <parameter name="wl" type="real" default="5.5e-07" min="0" max="1"/>
        <parameter name="val" type="real" default="1" min="0" max="100"/>
      </columns>
      <values/>
    </parameter>
    <rawdata name="" type="float"/>
  </type>
</class>
<class name="avspectrum" defaulttype="table" mask="4096">
  <type name="table">
    <parameter name="numwl" type="integer" default="0" min="0" max="4294967295"/>
    <parameter name="interp" type="boolean" default="false"/>
    <rawdata name="" type="double"/>
  </type>
</class>
<class name="output" defaulttype="rgb" mask="256">
  <type name="rgb">
    <parameter name="file" type="path" extensions="png"/>
    <parameter name="quality" type="integer" default="90" min="0" max="100"/>
    <parameter name="enabled" type="boolean" default="true"/>
    <parameter name="axis" type="vector" default="0 0 1" normalized="true"/>
    <parameter name="tint" type="color" default="1 1 1 sRGB" native="sRGB"/>
    <parameter name="note" type="label" text="A label"/>
    <parameter name="uv" type="mat2x2" default="1 0 0 1"/>
    <parameter name="link" type="link" class="spectrum"/>
    <parameter name="title" type="string" default="none"/>
    <rawdata name="notes" type="text"/>
    <rawdata name="blob" type="binary"/>
    <listchildren class="filter" prefix="filter"/>
  </type>
</class>
<class name="filter" defaulttype="gain" mask="512">
  <type name="gain"><parameter name="gain" type="real" default="1" min="0" max="100"/></type>
</class>
<class name="setup" defaulttype="standard" mask="33554432">
  <type name="standard"><parameter name="threads" type="integer" default="0" min="0" max="256"/></type>
</class>
<class name="postfx" defaulttype="x" mask="0">
  <type name="x"/>
</class>
<alias name="postprocessing" class="output"/>
</lyricroot>
)";
}

// Registers the description once per process.
inline void registerTestSchema()
{
    // The initialiser runs on the first call and later calls skip it. As a static of an inline
    // function it is one object for all sources that include the header, and concurrent first
    // calls wait for it. If the lambda throws, the next call tries again.
    static const bool once = [] {
        GableNode::registerGableNodes(testSchemaText());
        // The value only gives the static something to hold; it does not tell whether the
        // registration succeeded.
        return true;
    }();
    (void)once;
}
